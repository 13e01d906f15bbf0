#pragma once
// Simulated key presses through the XTest extension, on a connection of their own.
#include "platform/key_injector.h"

struct _XDisplay;  // Xlib's Display

namespace brindlex::platform {

class XTestKeyInjector final : public KeyInjector {
 public:
  Result<std::unique_ptr<KeyboardController>> create_controller() override;

  // How many X connections this injector has opened so far.
  int connections_opened() const { return connections_opened_; }
#ifdef BRINDLEX_TEST_HOOKS
  // The connection kept for the next paste; none while there is none.
  _XDisplay* display_for_tests() const;
#endif

 private:
  int connections_opened_ = 0;
};

}  // namespace brindlex::platform
