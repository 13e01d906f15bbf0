#pragma once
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

// One generic credential addressed by service name and user name (and a target name).
// A missing item is "no credential"; every other failure is the store's own message.
// Implementations never wait without a limit and never prompt the user.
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
};

}  // namespace brindlex::platform
