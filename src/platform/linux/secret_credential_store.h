#pragma once
// The credential store over the freedesktop Secret Service (libsecret): one item per entry with
// the attributes service, user and target; a missing item is "no credential".
#include "platform/credential_store.h"

namespace brindlex::platform {

class SecretCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const Entry& entry) override;
  Status write(const Entry& entry, std::string_view secret) override;
  Result<bool> remove(const Entry& entry) override;
};

}  // namespace brindlex::platform
