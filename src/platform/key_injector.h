#pragma once
#include <memory>

#include "common/result.h"

namespace brindlex::platform {

// The keys that delivery presses.
enum class Key { control, v };

// One keyboard controller: simulated key events into whichever application has the focus.
// Destroying it sends whatever is still queued and closes it. Main thread only.
class KeyboardController {
 public:
  virtual ~KeyboardController() = default;
  // Each failure carries the keyboard library's error text.
  virtual Status press(Key key) = 0;
  virtual Status release(Key key) = 0;
  // True while the user physically holds a modifier (Shift, Control, Alt, Super, AltGr) down.
  virtual bool modifiers_held() = 0;
};

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // A failure carries the library's error text ("cannot open the X display", …).
  virtual Result<std::unique_ptr<KeyboardController>> create_controller() = 0;
};

}  // namespace brindlex::platform
