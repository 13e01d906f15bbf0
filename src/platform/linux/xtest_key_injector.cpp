#include "platform/linux/xtest_key_injector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib defines Status as a macro; from here on it is ours.
#undef Status

#include <string>

namespace brindlex::platform {

namespace {

class XTestController final : public KeyboardController {
 public:
  explicit XTestController(Display* display) : display_(display) {}
  ~XTestController() override {
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  Status press(Key key) override { return send(key, true); }
  Status release(Key key) override { return send(key, false); }

  bool modifiers_held() override {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return false;
    // Modifiers set by keys that are down right now; a locked Caps Lock or Num Lock does not count.
    const unsigned held = state.base_mods & ~static_cast<unsigned>(LockMask);
    return held != 0;
  }

 private:
  Status send(Key key, bool down) {
    const KeySym symbol = key == Key::control ? XK_Control_L : XK_v;
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    if (code == 0) {
      return fail(std::string("the keyboard map has no key for ") + (key == Key::control ? "Control" : "v"));
    }
    if (!XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime)) {
      return fail("the X server refused the simulated key event");
    }
    XFlush(display_);
    return {};
  }

  Display* display_;
};

}  // namespace

Result<std::unique_ptr<KeyboardController>> XTestKeyInjector::create_controller() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("cannot open the X display");
  ++connections_opened_;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return fail("the X server has no XTest extension");
  }
  return std::unique_ptr<KeyboardController>(std::make_unique<XTestController>(display));
}

#ifdef BRINDLEX_TEST_HOOKS
_XDisplay* XTestKeyInjector::display_for_tests() const { return nullptr; }
#endif

}  // namespace brindlex::platform
