#pragma once
// The credential store over the freedesktop Secret Service (libsecret): one item per entry with
// the attributes service, user and target; a missing item is "no credential".
//
// No call ever waits on the keyring without a limit, and none asks the user anything:
// - every call runs on the store's own thread (secret_store_worker.h): the caller waits at most
//   `bound` and then gets "Couldn't access platform secure storage: …"; a write or removal
//   whose caller gave up while it ran is read back once it has ended and reported
//   (set_late_outcome_listener);
// - reads, writes and removals never unlock: an item or default collection that is locked
//   fails with "Couldn't access platform secure storage: the keyring is locked";
// - a write or removal (never a read) meeting a locked keyring asks the desktop to unlock it
//   (secret_unlock_prompt.h); once the user unlocks, the next calls are answered from the
//   keyring again.
#include <chrono>
#include <memory>

#include "platform/credential_store.h"
#include "platform/linux/secret_unlock_prompt.h"

namespace brindlex::platform {

class SecretStoreWorker;

class SecretCredentialStore : public CredentialStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultBound{2000};

  explicit SecretCredentialStore(std::chrono::milliseconds bound = kDefaultBound);
  ~SecretCredentialStore() override;
  SecretCredentialStore(const SecretCredentialStore&) = delete;
  SecretCredentialStore& operator=(const SecretCredentialStore&) = delete;

  CredentialResult<std::optional<std::string>> read(const Entry& entry) override;
  CredentialResult<void> write(const Entry& entry, std::string_view secret) override;
  CredentialResult<bool> remove(const Entry& entry) override;
  CredentialResult<void> write_quietly(const Entry& entry, std::string_view secret) override;

  // Whether an unlock request is waiting on the desktop's prompt.
  bool unlock_pending() const;
  // Whether the keyring answers and the store's thread has nothing left to do (no read-back).
  bool settled() const;

 private:
  CredentialResult<void> store(const Entry& entry, std::string_view secret, bool may_ask_unlock);

  // Declared before the worker: the worker's calls may ask for an unlock until it has stopped.
  UnlockPrompt unlock_;
  std::unique_ptr<SecretStoreWorker> worker_;
};

}  // namespace brindlex::platform
