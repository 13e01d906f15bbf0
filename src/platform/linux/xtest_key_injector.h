#pragma once
// Simulated key presses through the XTest extension, on a connection of their own that is kept
// for the program's life and opened again only when the X server dropped it.
#include <memory>

#include "platform/key_injector.h"

struct _XDisplay;  // Xlib's Display

namespace brindlex::platform {

class XTestKeyInjector final : public KeyInjector {
 public:
  XTestKeyInjector();
  ~XTestKeyInjector() override;
  XTestKeyInjector(const XTestKeyInjector&) = delete;
  XTestKeyInjector& operator=(const XTestKeyInjector&) = delete;

  Result<std::unique_ptr<KeyboardController>> create_controller() override;

  // How many X connections this injector has opened so far.
  int connections_opened() const;
#ifdef BRINDLEX_TEST_HOOKS
  // The connection kept for the next paste; none while there is none.
  _XDisplay* display_for_tests() const;
#endif

  struct Connection;

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace brindlex::platform
