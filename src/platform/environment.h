/*
 * Looks up a value by name; the optional return separates a missing name from an empty value.
 */
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

}  // namespace brindlex::platform
