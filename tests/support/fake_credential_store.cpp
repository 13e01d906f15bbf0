/*
 * Keeps secrets in a map and answers from it unless a failure is set. The general failure is
 * checked before the one for writes or removals, so it wins when both are set. Call counters rise
 * before these checks and therefore include failed calls. Items are found by the entry's user
 * alone; the target is only recorded.
 */
#include "support/fake_credential_store.h"

namespace brindlex::testing {

namespace {

std::optional<platform::CredentialFailure> failure_of(std::optional<std::string> message,
                                                      platform::CredentialFailureKind kind) {
  // No message means no failure, which is how the fail_ methods switch one off again.
  if (!message) return std::nullopt;
  return platform::CredentialFailure{kind, std::move(*message)};
}

}  // namespace

platform::CredentialResult<std::optional<std::string>> FakeCredentialStore::read(const Entry& entry) {
  std::lock_guard lock(mutex_);
  ++reads;
  if (failure_) return std::unexpected(*failure_);
  auto found = items_.find(entry.user);
  // A missing item is a success with an empty optional, distinct from a failure.
  if (found == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(found->second);
}

platform::CredentialResult<void> FakeCredentialStore::write(const Entry& entry, std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++writes;
  if (failure_) return std::unexpected(*failure_);
  if (write_failure_) return std::unexpected(*write_failure_);
  // Reached only when the write succeeds, so this list can be shorter than the writes counter.
  written_targets.push_back(entry.target);
  items_[entry.user] = std::string(secret);
  return {};
}

platform::CredentialResult<bool> FakeCredentialStore::remove(const Entry& entry) {
  std::lock_guard lock(mutex_);
  ++removes;
  if (failure_) return std::unexpected(*failure_);
  if (removal_failure_) return std::unexpected(*removal_failure_);
  // True when an item was there; removing a missing one succeeds with false.
  return items_.erase(entry.user) > 0;
}

void FakeCredentialStore::fail_with(std::optional<std::string> message, Kind kind) {
  std::lock_guard lock(mutex_);
  failure_ = failure_of(std::move(message), kind);
}

void FakeCredentialStore::fail_writes_with(std::optional<std::string> message, Kind kind) {
  std::lock_guard lock(mutex_);
  write_failure_ = failure_of(std::move(message), kind);
}

void FakeCredentialStore::fail_removals_with(std::optional<std::string> message, Kind kind) {
  std::lock_guard lock(mutex_);
  removal_failure_ = failure_of(std::move(message), kind);
}

void FakeCredentialStore::land_late(const Entry& entry, std::optional<std::string> secret) {
  {
    std::lock_guard lock(mutex_);
    if (secret) {
      items_[entry.user] = *secret;
    } else {
      items_.erase(entry.user);
    }
  }
  // Called after the lock is released, so a listener may read or change the store without
  // deadlock, and it finds the change already made.
  report_late_outcome(entry, secret);
}

void FakeCredentialStore::put(const std::string& key, const std::string& secret) {
  std::lock_guard lock(mutex_);
  items_[key] = secret;
}

std::optional<std::string> FakeCredentialStore::secret(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find(key);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

// Takes no lock itself, because secret() locks the mutex and it is not recursive.
bool FakeCredentialStore::contains(const std::string& key) const { return secret(key).has_value(); }

std::size_t FakeCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace brindlex::testing
