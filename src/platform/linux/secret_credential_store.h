#pragma once
// The credential store over the freedesktop Secret Service (libsecret): one item per entry with
// the attributes service, user and target; a missing item is "no credential".
//
// No call ever waits on the keyring without a limit, and none asks the user anything:
// - every call runs on the store's own thread ("brindlex-secret"); the caller waits at most
//   `bound` and then gets "Couldn't access platform secure storage: …" (the call is cancelled);
//   from then on calls fail at once, until a probe on the store's thread gets an answer from
//   the keyring again (the start-up warm-up counts: a call queued behind it waits no longer
//   than the bound from the warm-up's start);
// - a write or removal whose caller gave up while it ran may have reached the keyring: once it
//   has ended, the store's thread reads the entry back and reports it (set_late_outcome_listener);
// - reads, writes and removals never unlock: an item or default collection that is locked
//   fails with "Couldn't access platform secure storage: the keyring is locked";
// - a write or removal (never a read) meeting a locked keyring asks the desktop to unlock it on
//   a thread of its own ("brindlex-unlock"), which may wait on the user's prompt for as long as
//   it takes; once the user unlocks, the next calls are answered from the keyring again.
#include <chrono>
#include <memory>

#include "platform/credential_store.h"

namespace brindlex::platform {

class SecretCredentialStore : public CredentialStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultBound{2000};

  explicit SecretCredentialStore(std::chrono::milliseconds bound = kDefaultBound);
  ~SecretCredentialStore() override;
  SecretCredentialStore(const SecretCredentialStore&) = delete;
  SecretCredentialStore& operator=(const SecretCredentialStore&) = delete;

  Result<std::optional<std::string>> read(const Entry& entry) override;
  Status write(const Entry& entry, std::string_view secret) override;
  Result<bool> remove(const Entry& entry) override;
  Status write_quietly(const Entry& entry, std::string_view secret) override;

  // Whether an unlock request is waiting on the desktop's prompt.
  bool unlock_pending() const;
  // Whether the keyring answers and the store's thread has nothing left to do (no read-back).
  bool settled() const;

  struct Worker;

 private:
  std::shared_ptr<Worker> worker_;
};

}  // namespace brindlex::platform
