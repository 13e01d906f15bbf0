#include "platform/linux/secret_credential_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace brindlex::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "app.brindlex.desktop.Setting",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() const { return error != nullptr && error->message != nullptr ? error->message : "unknown error"; }
};

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashUnref {
  void operator()(GHashTable* p) const { g_hash_table_unref(p); }
};
struct ValueUnref {
  void operator()(SecretValue* p) const { secret_value_unref(p); }
};

std::string no_access(const std::string& detail) { return "Couldn't access platform secure storage: " + detail; }
std::string platform_failure(const std::string& detail) { return "Platform secure storage failure: " + detail; }

// An operation failure: a locked store is a failure to access it, everything else the store's.
std::string operation_failure(const ErrorHolder& holder) {
  if (holder.error != nullptr && holder.error->domain == SECRET_ERROR &&
      holder.error->code == SECRET_ERROR_IS_LOCKED) {
    return no_access(holder.text());
  }
  return platform_failure(holder.text());
}

Result<std::unique_ptr<SecretService, Unref>> open_service() {
  ErrorHolder holder;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &holder.error);
  if (service == nullptr) return fail(no_access(holder.text()));
  return std::unique_ptr<SecretService, Unref>(service);
}

std::unique_ptr<GHashTable, HashUnref> attributes(const CredentialStore::Entry& entry) {
  return std::unique_ptr<GHashTable, HashUnref>(secret_attributes_build(
      schema(), "service", entry.service.c_str(), "user", entry.user.c_str(), "target", entry.target.c_str(),
      nullptr));
}

}  // namespace

Result<std::optional<std::string>> SecretCredentialStore::read(const Entry& entry) {
  BRINDLEX_TRY(auto service, open_service());
  auto attrs = attributes(entry);
  ErrorHolder holder;
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_service_lookup_sync(service.get(), schema(), attrs.get(), nullptr, &holder.error));
  if (holder.error != nullptr) return fail(operation_failure(holder));
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (bytes == nullptr) return std::optional<std::string>(std::string());
  return std::optional<std::string>(std::string(bytes, length));
}

Status SecretCredentialStore::write(const Entry& entry, std::string_view secret) {
  BRINDLEX_TRY(auto service, open_service());
  auto attrs = attributes(entry);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  ErrorHolder holder;
  const gboolean stored = secret_service_store_sync(service.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                    entry.target.c_str(), value.get(), nullptr, &holder.error);
  if (!stored) return fail(operation_failure(holder));
  return {};
}

Result<bool> SecretCredentialStore::remove(const Entry& entry) {
  BRINDLEX_TRY(auto service, open_service());
  auto attrs = attributes(entry);
  ErrorHolder holder;
  const gboolean removed = secret_service_clear_sync(service.get(), schema(), attrs.get(), nullptr, &holder.error);
  if (holder.error != nullptr) return fail(operation_failure(holder));
  return removed != FALSE;
}

}  // namespace brindlex::platform
