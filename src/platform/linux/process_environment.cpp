/*
 * Moves provider keys out of the process environment into private memory, so child processes do
 * not inherit them, while lookups and the program's own restart still get them.
 */
#include "platform/linux/process_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace brindlex::platform {

namespace {

// Every variable this program takes a provider's API key from.
constexpr const char* kProviderKeyVariables[] = {"OPENAI_API_KEY"};

// Filled once by withhold_provider_keys, before other threads exist; only read afterwards.
std::vector<std::pair<std::string, std::string>>& withheld() {
  static std::vector<std::pair<std::string, std::string>> variables;
  return variables;
}

}  // namespace

void withhold_provider_keys() {
  for (const char* name : kProviderKeyVariables) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    // Copied before unsetenv, which may invalidate the pointer from getenv.
    withheld().emplace_back(name, value);
    ::unsetenv(name);
  }
}

std::vector<std::string> environment_for_own_restart() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  // These are no longer in environ, so without this step the restarted program would find no key.
  for (const auto& [name, value] : withheld()) entries.push_back(name + "=" + value);
  return entries;
}

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  // The withheld copy wins over a variable set again later under the same name.
  for (const auto& [withheld_name, value] : withheld()) {
    if (withheld_name == name) return value;
  }
  // getenv needs a terminating null, which a string_view does not guarantee.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace brindlex::platform
