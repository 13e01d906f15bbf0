#pragma once
#include "platform/environment.h"

namespace brindlex::platform {

// The process environment (getenv).
class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace brindlex::platform
