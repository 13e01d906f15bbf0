#pragma once
#include <string>
#include <vector>

#include "platform/environment.h"

namespace brindlex::platform {

// Takes the provider key variables (OPENAI_API_KEY) out of the process environment and keeps them
// for ProcessEnvironment alone, so that no process started from here inherits them: WebKit's web
// and network processes, a browser, the file manager. Call first thing, before any thread starts
// (setenv and getenv are not safe across threads).
void withhold_provider_keys();

// This process's environment as "NAME=value" entries, the withheld keys put back: for a new copy of
// this program (a restart), which reads them as this one did.
std::vector<std::string> environment_for_own_restart();

// The process environment (getenv), the withheld provider keys included.
class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace brindlex::platform
