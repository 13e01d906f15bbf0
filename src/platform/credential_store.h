#pragma once
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brindlex::platform {

// Why a call of the store failed, as far as callers act on it. The message beside it is for
// people; behaviour never depends on its wording.
enum class CredentialFailureKind {
  locked,       // the keyring is locked: nothing was read or changed
  unreachable,  // the call never reached the keyring (no bus, no service, known not to answer)
  no_answer,    // the keyring got the call but did not answer in time: a change may still land
  failed,       // the keyring answered with an error
};

struct CredentialFailure {
  CredentialFailureKind kind = CredentialFailureKind::failed;
  std::string message;
};

// Whether the store said nothing about the value (as opposed to an error of the store itself).
inline bool store_gave_no_answer(CredentialFailureKind kind) { return kind != CredentialFailureKind::failed; }

template <class T>
using CredentialResult = Expected<T, CredentialFailure>;

inline std::unexpected<CredentialFailure> credential_failure(CredentialFailureKind kind, std::string message) {
  return std::unexpected(CredentialFailure{kind, std::move(message)});
}

// The message of a call whose caller stopped waiting for the keyring, or that was refused at once
// because the keyring had just not answered.
inline constexpr std::string_view kStoreNoAnswer =
    "Couldn't access platform secure storage: the keyring did not answer in time";

// One generic credential addressed by service name and user name (and a target name).
// A missing item is "no credential"; every other failure is the store's own message.
// Implementations never wait without a limit. Reads never make the desktop ask the user
// anything; a write or removal (a user's action) may ask the desktop to unlock the store.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  struct Entry {
    std::string service;
    std::string user;
    std::string target;
  };
  virtual CredentialResult<std::optional<std::string>> read(const Entry& entry) = 0;
  virtual CredentialResult<void> write(const Entry& entry, std::string_view secret) = 0;
  // true when an item was removed, false when there was none.
  virtual CredentialResult<bool> remove(const Entry& entry) = 0;
  // A write nobody asked for (putting back a value a read found missing): never asks to unlock.
  virtual CredentialResult<void> write_quietly(const Entry& entry, std::string_view secret) {
    return write(entry, secret);
  }

  // What the store holds for an entry once a write or removal that failed with `no_answer` has
  // ended after all (read back); none: no item. Called on the store's own thread.
  using LateOutcome = std::function<void(const Entry&, const CredentialResult<std::optional<std::string>>&)>;
  void set_late_outcome_listener(LateOutcome listener) {
    std::lock_guard lock(listener_mutex_);
    late_outcome_ = std::move(listener);
  }

 protected:
  void report_late_outcome(const Entry& entry, const CredentialResult<std::optional<std::string>>& held) const {
    LateOutcome listener;
    {
      std::lock_guard lock(listener_mutex_);
      listener = late_outcome_;
    }
    if (listener) listener(entry, held);
  }

 private:
  mutable std::mutex listener_mutex_;
  LateOutcome late_outcome_;
};

}  // namespace brindlex::platform
