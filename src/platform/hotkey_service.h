#pragma once
// Sketch: the hotkey module refines this interface.
#include <cstdint>
#include <functional>

#include "common/result.h"

namespace brindlex::platform {

class HotkeyService {
 public:
  virtual ~HotkeyService() = default;
};

}  // namespace brindlex::platform
