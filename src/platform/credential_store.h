#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brindlex::platform {

// One generic credential addressed by service name and user name (and a target name).
// A missing item is "no credential"; every other failure is the store's own message.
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
