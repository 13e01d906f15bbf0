/*
 * Declares an environment held in memory, empty until a test sets variables.
 */
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace brindlex::testing {

class FakeEnvironment : public platform::Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  mutable std::mutex mutex_;
  // The transparent comparator lets get() search with a string_view without building a string
  // first.
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace brindlex::testing
