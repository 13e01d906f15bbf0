/*
 * Runs reads, writes and removals of stored secrets as jobs on a worker's thread, where they call
 * the secret_service functions. Those set a locked flag beside their result: a write or removal
 * can pass it on to the unlock prompt, while a read turns it into a failure. write and
 * write_quietly share one path and differ in whether it may ask for an unlock.
 */
#include "platform/linux/secret_credential_store.h"

#include "platform/linux/secret_service_calls.h"
#include "platform/linux/secret_store_worker.h"

namespace brindlex::platform {

SecretCredentialStore::SecretCredentialStore(std::chrono::milliseconds bound)
    : worker_(std::make_unique<SecretStoreWorker>(
          bound, [this](const Entry& entry, const CredentialResult<std::optional<std::string>>& held) {
            report_late_outcome(entry, held);
          })) {}

// Defaulted here, where the worker is a complete type, as unique_ptr needs in order to delete it.
SecretCredentialStore::~SecretCredentialStore() = default;

bool SecretCredentialStore::unlock_pending() const { return unlock_.pending(); }

bool SecretCredentialStore::settled() const { return worker_->settled(); }

CredentialResult<std::optional<std::string>> SecretCredentialStore::read(const Entry& entry) {
  // The job may still be running after the caller has given up, so it holds its own copy of the
  // entry.
  return worker_->call<std::optional<std::string>>(
      [entry](GCancellable* cancellable) -> CredentialResult<std::optional<std::string>> {
        bool locked = false;
        BRINDLEX_TRY(auto held, secret_service::read_item(entry, cancellable, locked));
        // A read never asks to unlock: a prompt nobody asked for would take the keyboard.
        if (locked) return std::unexpected(secret_service::locked_failure());
        return held;
      });
}

CredentialResult<void> SecretCredentialStore::store(const Entry& entry, std::string_view secret, bool may_ask_unlock) {
  return worker_->call<void>(
      [this, entry, value = std::string(secret), may_ask_unlock](GCancellable* cancellable) -> CredentialResult<void> {
        bool collection_locked = false;
        auto stored = secret_service::store_item(entry, value, cancellable, collection_locked);
        // The request does not change this call's result: the locked failure is still returned,
        // and a later attempt can succeed.
        if (collection_locked && may_ask_unlock) unlock_.request();
        return stored;
      },
      entry);
}

CredentialResult<void> SecretCredentialStore::write(const Entry& entry, std::string_view secret) {
  return store(entry, secret, true);
}

CredentialResult<void> SecretCredentialStore::write_quietly(const Entry& entry, std::string_view secret) {
  return store(entry, secret, false);
}

CredentialResult<bool> SecretCredentialStore::remove(const Entry& entry) {
  return worker_->call<bool>(
      [this, entry](GCancellable* cancellable) -> CredentialResult<bool> {
        bool item_locked = false;
        auto removed = secret_service::remove_items(entry, cancellable, item_locked);
        if (item_locked) unlock_.request();
        return removed;
      },
      entry);
}

}  // namespace brindlex::platform
