/*
 * Answers variable lookups from a map guarded by a mutex, so the real process environment is not
 * touched; get() returns a copy that stays valid after later changes.
 */
#include "support/fake_environment.h"

namespace brindlex::testing {

std::optional<std::string> FakeEnvironment::get(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void FakeEnvironment::set(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  values_[name] = value;
}

void FakeEnvironment::unset(const std::string& name) {
  std::lock_guard lock(mutex_);
  values_.erase(name);
}

}  // namespace brindlex::testing
