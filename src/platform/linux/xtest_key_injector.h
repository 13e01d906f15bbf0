#pragma once
// Simulated key presses through the XTest extension, on a connection of their own.
#include "platform/key_injector.h"

namespace brindlex::platform {

class XTestKeyInjector final : public KeyInjector {
 public:
  Result<std::unique_ptr<KeyboardController>> create_controller() override;
};

}  // namespace brindlex::platform
