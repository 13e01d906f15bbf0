#pragma once
// In-memory credential store keyed by (service, user). Can be told to fail every call (with a
// given message and kind) and records the calls it saw.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credential_store.h"

namespace brindlex::testing {

class FakeCredentialStore : public platform::CredentialStore {
 public:
  using Kind = platform::CredentialFailureKind;
  platform::CredentialResult<std::optional<std::string>> read(const Entry& entry) override;
  platform::CredentialResult<void> write(const Entry& entry, std::string_view secret) override;
  platform::CredentialResult<bool> remove(const Entry& entry) override;

  // While set, every call fails with this message (an error of the store unless told otherwise).
  void fail_with(std::optional<std::string> message, Kind kind = Kind::failed);
  // While set, only writes fail with this message.
  void fail_writes_with(std::optional<std::string> message, Kind kind = Kind::failed);
  // While set, only removals fail with this message.
  void fail_removals_with(std::optional<std::string> message, Kind kind = Kind::failed);

  // Direct access for arranging and checking (by user name = setting key).
  void put(const std::string& key, const std::string& secret);
  std::optional<std::string> secret(const std::string& key) const;
  bool contains(const std::string& key) const;
  std::size_t size() const;
  // As a real store does once a change it had given up on ended after all: holds `secret` (none:
  // no item) and tells the late-outcome listener.
  void land_late(const Entry& entry, std::optional<std::string> secret);

  int reads = 0, writes = 0, removes = 0;
  // The target names seen on writes.
  std::vector<std::string> written_targets;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;  // user (key) -> secret
  std::optional<platform::CredentialFailure> failure_, write_failure_, removal_failure_;
};

}  // namespace brindlex::testing
