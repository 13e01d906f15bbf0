#pragma once
#include "common/result.h"

namespace brindlex::platform {

// Start at login: one per-user login entry that starts the program without arguments.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

}  // namespace brindlex::platform
