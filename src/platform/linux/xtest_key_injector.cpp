#include "platform/linux/xtest_key_injector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib defines Status as a macro; from here on it is ours.
#undef Status

#include <string>

#include "platform/linux/x11_connection_loss.h"

namespace brindlex::platform {

// Opening a connection (with its extension query and keyboard map) costs milliseconds of every
// paste; one kept open costs a round trip to confirm it still stands.
struct XTestKeyInjector::Connection {
  Display* display = nullptr;
  bool lost = false;  // set by Xlib when it finds the connection broken
  int opened = 0;

  static void on_lost(Display*, void* userdata) { static_cast<Connection*>(userdata)->lost = true; }

  void abandon() {
    keep_lost_display(display);
    display = nullptr;
    lost = false;
  }

  // Takes what the server sent since the last paste; a keyboard map change makes Xlib's copy
  // of the map stale.
  void take_events() {
    while (!lost && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
  }

  Status ensure_open() {
    if (display != nullptr) {
      XSync(display, False);  // a connection the server dropped shows up here
      if (!lost) take_events();
      if (!lost) return {};
      abandon();
    }
    Display* opened_display = XOpenDisplay(nullptr);
    if (opened_display == nullptr) return fail("cannot open the X display");
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(opened_display, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(opened_display);
      return fail("the X server has no XTest extension");
    }
    display = opened_display;
    ++opened;
    watch_connection_loss(display, &Connection::on_lost, this);
    return {};
  }
};

namespace {

class XTestController final : public KeyboardController {
 public:
  explicit XTestController(XTestKeyInjector::Connection& connection) : connection_(connection) {}
  ~XTestController() override {
    if (!connection_.lost) XSync(connection_.display, False);
  }

  Status press(Key key) override { return send(key, true); }
  Status release(Key key) override { return send(key, false); }

  bool modifiers_held() override {
    if (connection_.lost) return false;
    XkbStateRec state{};
    if (XkbGetState(connection_.display, XkbUseCoreKbd, &state) != Success || connection_.lost) return false;
    // Modifiers set by keys that are down right now; a locked Caps Lock or Num Lock does not count.
    const unsigned held = state.base_mods & ~static_cast<unsigned>(LockMask);
    return held != 0;
  }

 private:
  Status send(Key key, bool down) {
    Display* display = connection_.display;
    if (connection_.lost) return fail("the connection to the X server was lost");
    const KeySym symbol = key == Key::control ? XK_Control_L : XK_v;
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0) {
      return fail(std::string("the keyboard map has no key for ") + (key == Key::control ? "Control" : "v"));
    }
    if (!XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime)) {
      return fail("the X server refused the simulated key event");
    }
    XFlush(display);
    if (connection_.lost) return fail("the connection to the X server was lost");
    return {};
  }

  XTestKeyInjector::Connection& connection_;
};

}  // namespace

XTestKeyInjector::XTestKeyInjector() : connection_(std::make_unique<Connection>()) {}

XTestKeyInjector::~XTestKeyInjector() {
  if (connection_->display == nullptr) return;
  if (connection_->lost) {
    connection_->abandon();
    return;
  }
  forget_connection(connection_->display);
  XCloseDisplay(connection_->display);
}

Result<std::unique_ptr<KeyboardController>> XTestKeyInjector::create_controller() {
  BRINDLEX_TRY_VOID(connection_->ensure_open());
  return std::unique_ptr<KeyboardController>(std::make_unique<XTestController>(*connection_));
}

int XTestKeyInjector::connections_opened() const { return connection_->opened; }

#ifdef BRINDLEX_TEST_HOOKS
_XDisplay* XTestKeyInjector::display_for_tests() const { return connection_->display; }
#endif

}  // namespace brindlex::platform
