#pragma once
#include "common/result.h"

namespace brindlex::platform {

// Simulated keyboard input into the focused application.
class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  virtual Status send_paste_shortcut() = 0;  // Ctrl+V
};

}  // namespace brindlex::platform
