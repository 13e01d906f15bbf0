#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brindlex::platform {

// The beginning of a failure message in which the store could not answer at all: it cannot be
// reached, it is locked, or it did not answer in time. Such a failure says nothing about the
// value (unlike "Platform secure storage failure: …", an error of the store itself).
inline constexpr std::string_view kStoreUnanswered = "Couldn't access platform secure storage: ";

inline bool is_unanswered_failure(std::string_view message) { return message.starts_with(kStoreUnanswered); }

// A write or removal whose caller stopped waiting may still be carried out by the store.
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
  virtual Result<std::optional<std::string>> read(const Entry& entry) = 0;
  virtual Status write(const Entry& entry, std::string_view secret) = 0;
  // true when an item was removed, false when there was none.
  virtual Result<bool> remove(const Entry& entry) = 0;
  // A write nobody asked for (putting back a value a read found missing): never asks to unlock.
  virtual Status write_quietly(const Entry& entry, std::string_view secret) { return write(entry, secret); }

  // What the store holds for an entry once a write or removal that answered kStoreNoAnswer has
  // ended after all (read back); none: no item. Called on the store's own thread.
  using LateOutcome = std::function<void(const Entry&, const Result<std::optional<std::string>>&)>;
  void set_late_outcome_listener(LateOutcome listener) {
    std::lock_guard lock(listener_mutex_);
    late_outcome_ = std::move(listener);
  }

 protected:
  void report_late_outcome(const Entry& entry, const Result<std::optional<std::string>>& held) const {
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
