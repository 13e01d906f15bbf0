/*
 * Reads, stores and deletes secrets through libsecret with blocking calls that a cancellable can
 * end. Read, store and remove first open the service, then search for the entry's items or look at
 * the default collection, and they report a lock instead of lifting it. Failures become a
 * CredentialFailure, and a call that went unanswered also raises a flag kept per thread. The flag
 * stays up until it is reset, so reset it before a call and read it afterwards on the same thread.
 */
#include "platform/linux/secret_service_calls.h"

#include <libsecret/secret.h>

#include <memory>

namespace brindlex::platform::secret_service {
namespace {

thread_local bool t_no_answer = false;

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// Tells silence from a refusal: a cancelled call, a timeout or a missing reply counts as no
// answer, while another error sent back by the service does not.
bool is_no_answer(const GError* error) {
  if (error == nullptr) return false;
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

const SecretSchema* schema() {
  // The null name ends the attribute list. With no flags set, a search also matches the schema's
  // name, so items stored under another schema with the same attributes are not found.
  static const SecretSchema value = {"app.brindlex.desktop.Setting",
                                     SECRET_SCHEMA_NONE,
                                     {
                                         {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

// Owns the error of one call. GLib wants the pointer to be null on entry, so each call needs a
// fresh holder.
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
struct ItemListFree {
  void operator()(GList* p) const { g_list_free_full(p, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// An operation failure: a locked store is a failure to access it, everything else the store's.
std::unexpected<CredentialFailure> operation_failure(const ErrorHolder& holder) {
  if (is_no_answer(holder.error)) t_no_answer = true;
  if (holder.error != nullptr && holder.error->domain == SECRET_ERROR && holder.error->code == SECRET_ERROR_IS_LOCKED) {
    return std::unexpected(no_access_failure(CredentialFailureKind::locked, holder.text()));
  }
  return std::unexpected(platform_failure(holder.text()));
}

CredentialResult<std::unique_ptr<SecretService, Unref>> open_service(GCancellable* cancellable) {
  ErrorHolder holder;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &holder.error);
  if (service == nullptr) {
    if (is_no_answer(holder.error)) t_no_answer = true;
    return std::unexpected(no_access_failure(CredentialFailureKind::unreachable, holder.text()));
  }
  return std::unique_ptr<SecretService, Unref>(service);
}

std::unique_ptr<GHashTable, HashUnref> attributes(const CredentialStore::Entry& entry) {
  return std::unique_ptr<GHashTable, HashUnref>(secret_attributes_build(
      schema(), "service", entry.service.c_str(), "user", entry.user.c_str(), "target", entry.target.c_str(), nullptr));
}

// Every item of the entry, locked ones included.
CredentialResult<ItemList> find_items(SecretService* service, const CredentialStore::Entry& entry, bool load_secrets,
                                      GCancellable* cancellable) {
  auto attrs = attributes(entry);
  // Without the ALL flag the search would stop at one match. Removal does not load the secrets, as
  // it needs the items alone.
  const int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  ErrorHolder holder;
  ItemList items(secret_service_search_sync(service, schema(), attrs.get(), static_cast<SecretSearchFlags>(flags),
                                            cancellable, &holder.error));
  // An empty list is also a null pointer, so the error decides and not the result.
  if (holder.error != nullptr) return operation_failure(holder);
  return items;
}

// The default collection (none when the service has none).
CredentialResult<std::unique_ptr<SecretCollection, Unref>> default_collection(SecretService* service,
                                                                              GCancellable* cancellable) {
  ErrorHolder holder;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, cancellable, &holder.error);
  // A null collection without an error means there is none, which store_item does not treat as a
  // failure.
  if (holder.error != nullptr) return operation_failure(holder);
  return std::unique_ptr<SecretCollection, Unref>(collection);
}

}  // namespace

void reset_no_answer() { t_no_answer = false; }
bool no_answer_seen() { return t_no_answer; }

CredentialFailure no_access_failure(CredentialFailureKind kind, const std::string& detail) {
  return {kind, "Couldn't access platform secure storage: " + detail};
}

CredentialFailure platform_failure(const std::string& detail) {
  return {CredentialFailureKind::failed, "Platform secure storage failure: " + detail};
}

CredentialFailure locked_failure() { return no_access_failure(CredentialFailureKind::locked, "the keyring is locked"); }

void open_session(GCancellable* cancellable) { (void)open_service(cancellable); }

CredentialResult<std::optional<std::string>> read_item(const CredentialStore::Entry& entry, GCancellable* cancellable,
                                                       bool& locked) {
  BRINDLEX_TRY(auto service, open_service(cancellable));
  BRINDLEX_TRY(ItemList items, find_items(service.get(), entry, true, cancellable));
  // With a locked item first and an open one second, locked goes true, then false, and the second
  // secret is returned. With locked items alone it ends true beside an empty value, which the
  // caller must not take for a missing entry.
  locked = false;
  for (GList* link = items.get(); link != nullptr; link = link->next) {
    SecretItem* item = SECRET_ITEM(link->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) {
      ErrorHolder holder;
      // The search can leave an item without its secret, so it is loaded here on its own.
      if (!secret_item_load_secret_sync(item, cancellable, &holder.error)) return operation_failure(holder);
      value.reset(secret_item_get_secret(item));
    }
    locked = false;
    // An item without content gives an empty string, not an empty optional, because the entry
    // exists.
    if (!value) return std::optional<std::string>(std::string());
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (bytes == nullptr) return std::optional<std::string>(std::string());
    // The length is passed because a secret may contain zero bytes; the copy is made before value
    // releases its own.
    return std::optional<std::string>(std::string(bytes, length));
  }
  return std::optional<std::string>{};
}

CredentialResult<void> store_item(const CredentialStore::Entry& entry, std::string_view secret,
                                  GCancellable* cancellable, bool& collection_locked) {
  collection_locked = false;
  BRINDLEX_TRY(auto service, open_service(cancellable));
  BRINDLEX_TRY(auto collection, default_collection(service.get(), cancellable));
  // Checked before the store call, so a locked collection is reported through the flag and nothing
  // is written.
  if (collection && secret_collection_get_locked(collection.get())) {
    collection_locked = true;
    return std::unexpected(locked_failure());
  }
  auto attrs = attributes(entry);
  const std::string value_text(secret);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(value_text.data(), static_cast<gssize>(value_text.size()), "text/plain"));
  ErrorHolder holder;
  // An item in the collection with the same attributes is updated, so storing an entry twice
  // leaves one item. The target also serves as the item's label.
  const gboolean stored = secret_service_store_sync(service.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                    entry.target.c_str(), value.get(), cancellable, &holder.error);
  if (!stored) return operation_failure(holder);
  return {};
}

CredentialResult<bool> remove_items(const CredentialStore::Entry& entry, GCancellable* cancellable, bool& item_locked) {
  item_locked = false;
  BRINDLEX_TRY(auto service, open_service(cancellable));
  BRINDLEX_TRY(ItemList items, find_items(service.get(), entry, false, cancellable));
  // Looks at all items before deleting: with one open and one locked, neither is deleted.
  for (GList* link = items.get(); link != nullptr; link = link->next) {
    if (secret_item_get_locked(SECRET_ITEM(link->data))) {
      item_locked = true;
      return std::unexpected(locked_failure());
    }
  }
  // Stays false for an entry with no items, which is a success with nothing removed.
  bool removed = false;
  for (GList* link = items.get(); link != nullptr; link = link->next) {
    ErrorHolder holder;
    if (!secret_item_delete_sync(SECRET_ITEM(link->data), cancellable, &holder.error)) {
      return operation_failure(holder);
    }
    removed = true;
  }
  return removed;
}

void wait_until_the_service_answers(std::chrono::milliseconds bound, GCancellable* cancellable) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
  if (bus == nullptr) return;  // no bus: calls fail at once with their own message
  // The bound limits one attempt, not the whole wait: with 2000 ms, a silent service is asked
  // again about every two seconds until it answers or the cancellable fires.
  while (!g_cancellable_is_cancelled(cancellable)) {
    ErrorHolder holder;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kSecretsName, "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(bound.count()), cancellable, &holder.error);
    if (reply != nullptr) g_variant_unref(reply);
    // A reply leaves the error null and ends the loop, as does a real error such as an unknown
    // service name; silence alone leads to another attempt.
    if (!is_no_answer(holder.error)) break;
  }
  if (g_cancellable_is_cancelled(cancellable)) t_no_answer = true;
  g_object_unref(bus);
}

}  // namespace brindlex::platform::secret_service
