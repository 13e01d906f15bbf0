/*
 * Maps key names to X keycodes and runs global shortcuts on one thread that owns the X connection.
 * Registration, suspension and status calls queue a job, write to an eventfd and block until that
 * thread has run it; the thread goes round between jobs, X events and a poll on both descriptors.
 * A shortcut is grabbed once per lock-key state, and key events are matched against the grab list
 * before the handler is called on the same thread. The mutex covers what other threads hand over,
 * while the held flag is atomic and read without a round trip.
 */
#include "platform/linux/x11_hotkey_service.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
// Xlib's `Status` macro would shadow ours.
#undef Status

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/x11_connection_loss.h"

namespace brindlex::platform {

std::optional<std::uint8_t> x11_keycode_for(std::string_view code) {
  struct Entry {
    std::string_view name;
    int evdev;
  };
  static constexpr int kLetters[26] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                       KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                       KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  static constexpr int kDigits[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
  static constexpr int kKeypad[10] = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                      KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
  static constexpr int kFunction[24] = {KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,  KEY_F7,  KEY_F8,
                                        KEY_F9,  KEY_F10, KEY_F11, KEY_F12, KEY_F13, KEY_F14, KEY_F15, KEY_F16,
                                        KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24};
  static constexpr Entry kFixed[] = {
      {"Backquote", KEY_GRAVE},
      {"Backslash", KEY_BACKSLASH},
      {"BracketLeft", KEY_LEFTBRACE},
      {"BracketRight", KEY_RIGHTBRACE},
      {"Comma", KEY_COMMA},
      {"Equal", KEY_EQUAL},
      {"Minus", KEY_MINUS},
      {"Period", KEY_DOT},
      {"Quote", KEY_APOSTROPHE},
      {"Semicolon", KEY_SEMICOLON},
      {"Slash", KEY_SLASH},
      {"Backspace", KEY_BACKSPACE},
      {"Tab", KEY_TAB},
      {"Enter", KEY_ENTER},
      {"NumpadEnter", KEY_KPENTER},
      {"CapsLock", KEY_CAPSLOCK},
      {"Escape", KEY_ESC},
      {"Space", KEY_SPACE},
      {"PageUp", KEY_PAGEUP},
      {"PageDown", KEY_PAGEDOWN},
      {"End", KEY_END},
      {"Home", KEY_HOME},
      {"ArrowLeft", KEY_LEFT},
      {"ArrowUp", KEY_UP},
      {"ArrowRight", KEY_RIGHT},
      {"ArrowDown", KEY_DOWN},
      {"PrintScreen", KEY_SYSRQ},
      {"Insert", KEY_INSERT},
      {"Delete", KEY_DELETE},
      {"NumpadMultiply", KEY_KPASTERISK},
      {"NumpadAdd", KEY_KPPLUS},
      {"NumpadSubtract", KEY_KPMINUS},
      {"NumpadDecimal", KEY_KPDOT},
      {"NumpadDivide", KEY_KPSLASH},
      {"NumpadEqual", KEY_KPEQUAL},
      {"NumLock", KEY_NUMLOCK},
      {"ScrollLock", KEY_SCROLLLOCK},
      {"Pause", KEY_PAUSE},
      {"MediaPause", KEY_PAUSECD},
      {"AudioVolumeMute", KEY_MUTE},
      {"AudioVolumeDown", KEY_VOLUMEDOWN},
      {"AudioVolumeUp", KEY_VOLUMEUP},
      {"MediaTrackNext", KEY_NEXTSONG},
      {"MediaTrackPrevious", KEY_PREVIOUSSONG},
      {"MediaStop", KEY_STOPCD},
      {"MediaPlayPause", KEY_PLAYPAUSE},
      {"MediaPlay", KEY_PLAYCD},
  };
  // X keycodes start at 8, so an evdev code is shifted by that much: KEY_A is 30 and becomes 38.
  // The highest code in these tables, KEY_PAUSECD at 201, becomes 209 and still fits in eight
  // bits.
  auto x = [](int evdev) { return static_cast<std::uint8_t>(evdev + 8); };
  // The letter and digit lookups below check only length and prefix, so they rely on this test to
  // keep the last character in range; "Key1" would otherwise index kLetters at -16.
  if (!windows_virtual_key(code)) return std::nullopt;
  if (code.size() == 4 && code.starts_with("Key")) return x(kLetters[code[3] - 'A']);
  if (code.size() == 6 && code.starts_with("Digit")) return x(kDigits[code[5] - '0']);
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
    return x(kKeypad[code[6] - '0']);
  if (code.size() >= 2 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9') {
    // "F5" gives 5 and index 4; "F12" gives 1 * 10 + 2 = 12 and index 11.
    const int n = code.size() == 2 ? code[1] - '0' : (code[1] - '0') * 10 + (code[2] - '0');
    return x(kFunction[n - 1]);  // windows_virtual_key admitted F1 to F24 only
  }
  for (const Entry& e : kFixed)
    if (e.name == code) return x(e.evdev);
  return std::nullopt;
}

namespace {

constexpr std::uint8_t kTaken = 10;  // BadAccess

// One registered shortcut and its state on the server. An entry that is neither live nor lost is
// parked: grab_released_keys() grabs it again once the shortcuts are not suspended and its key is
// up.
struct Grab {
  Shortcut shortcut;
  std::uint16_t vk = 0;
  xcb_keycode_t keycode = 0;
  std::uint16_t xmods = 0;  // modifiers as grabbed (without the lock variants)
  bool down = false;
  bool live = false;  // grabbed on the X server now (not while the shortcuts are suspended)
  bool lost = false;  // taken by another client while suspended
};

// Retry interval while a suspended shortcut waits for its key to come up.
constexpr int kKeyUpPollMillis = 50;

}  // namespace

struct X11HotkeyService::Impl {
  std::string display_name;
  std::thread thread;
  int wake_fd = -1;

  std::mutex mutex;  // jobs, stop, handler
  std::deque<std::function<void()>> jobs;
  bool stop = false;
  Handler handler;

  // Owned by the service thread.
  Display* display = nullptr;
  std::string no_display;  // why there is no display, while there is none
  xcb_connection_t* xcb = nullptr;
  xcb_window_t root = 0;
  std::uint16_t numlock_mask = 0;
  std::uint16_t alt_mask = Mod1Mask;
  std::uint16_t super_mask = Mod4Mask;
  bool detectable = false;
  std::vector<Grab> grabs;
  bool suspended = false;
  // Whether some grab's key is down; written by the service thread, read from any thread.
  std::atomic<bool> held{false};

  std::promise<void> ready;
#ifdef BRINDLEX_TEST_HOOKS
  std::function<void(int)> flush_hook;  // under `mutex`
#endif

  // ---- runs on the service thread ----

  // After every change of a grab's key state or of the grab list.
  void publish_held() {
    bool down = false;
    for (const Grab& g : grabs) down = down || g.down;
    held.store(down);
  }

  // Finds which of Mod1 to Mod5 carry Num Lock, Alt and Super, since keyboard setups differ. A key
  // that is not in the map keeps its default: Mod1 for Alt, Mod4 for Super, and 0 for Num Lock,
  // meaning no modifier. Num Lock on Mod2, index 4, gives 1 << 4 = 0x10.
  void read_modifier_masks() {
    numlock_mask = 0;
    alt_mask = Mod1Mask;
    super_mask = Mod4Mask;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return;
    const KeyCode numlock = XKeysymToKeycode(display, XK_Num_Lock);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode super = XKeysymToKeycode(display, XK_Super_L);
    for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        // The map is flat, with max_keypermod slots per modifier: with 4 slots, Mod1 (index 3) has
        // entries 12 to 15.
        const KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
        // Zero marks an empty slot, but XKeysymToKeycode also returns zero for a keysym no key
        // has. Without this skip, a missing Num Lock key would match the first empty slot.
        if (kc == 0) continue;
        if (kc == numlock) numlock_mask = static_cast<std::uint16_t>(1u << mod);
        if (kc == alt) alt_mask = static_cast<std::uint16_t>(1u << mod);
        if (kc == super) super_mask = static_cast<std::uint16_t>(1u << mod);
      }
    }
    XFreeModifiermap(map);
  }

  std::uint16_t x_modifiers(const Shortcut& s) const {
    std::uint16_t m = 0;
    if (s.has(Modifier::Control)) m |= ControlMask;
    if (s.has(Modifier::Shift)) m |= ShiftMask;
    if (s.has(Modifier::Alt)) m |= alt_mask;
    if (s.has(Modifier::Super)) m |= super_mask;
    return m;
  }

  // A key grab matches the modifier state exactly, so each state of the lock keys needs its own.
  // With Num Lock on 0x10 the list is 0, 0x2, 0x10 and 0x12; without a Num Lock modifier it is
  // just 0 and 0x2.
  std::vector<std::uint16_t> lock_variants() const {
    std::vector<std::uint16_t> v{0, LockMask};
    if (numlock_mask != 0 && numlock_mask != LockMask) {
      v.push_back(numlock_mask);
      v.push_back(static_cast<std::uint16_t>(numlock_mask | LockMask));
    }
    return v;
  }

  // Takes the lock variants from the caller because a mapping change may have altered them since
  // the grab was made. All requests are sent before the first one is checked, so they share a wait
  // instead of taking a round trip each.
  void ungrab(Grab& g, const std::vector<std::uint16_t>& variants) {
    if (!g.live) return;
    g.live = false;
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t lock : variants) {
      cookies.push_back(xcb_ungrab_key_checked(xcb, g.keycode, root, g.xmods | lock));
    }
    for (auto c : cookies) free(xcb_request_check(xcb, c));  // errors are of no interest here
  }
  void ungrab(Grab& g) { ungrab(g, lock_variants()); }

  // Grabs every lock variant; on a refusal undoes the variants that were granted.
  Status grab(Grab& g) {
    const auto variants = lock_variants();
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t lock : variants) {
      cookies.push_back(
          xcb_grab_key_checked(xcb, 0, root, g.xmods | lock, g.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    if (xcb_connection_has_error(xcb)) return fail("the connection to the X server was lost");
    bool taken = false;
    std::string other_error;
    std::vector<std::uint16_t> granted;
    // Goes through all cookies even after a refusal, because the undo below has to know which
    // variants were granted.
    for (std::size_t i = 0; i < cookies.size(); ++i) {
      xcb_generic_error_t* error = xcb_request_check(xcb, cookies[i]);
      if (error == nullptr) {
        granted.push_back(variants[i]);
        continue;
      }
      if (error->error_code == kTaken) {
        taken = true;
      } else {
        other_error = "the X server refused the key grab (error " + std::to_string(error->error_code) + ")";
      }
      free(error);
    }
    // Live only with the full set of variants; a partial grab would make the shortcut work or fail
    // depending on Caps Lock or Num Lock.
    if (!taken && other_error.empty()) {
      g.live = true;
      return {};
    }
    std::vector<xcb_void_cookie_t> undo;
    for (std::uint16_t lock : granted) {
      undo.push_back(xcb_ungrab_key_checked(xcb, g.keycode, root, g.xmods | lock));
    }
    for (auto c : undo) free(xcb_request_check(xcb, c));
    if (taken) return fail("the key combination is already grabbed by another application");
    return fail(other_error);
  }

  Status do_register(const Shortcut& s) {
    if (display == nullptr) return fail(no_display);
    const auto vk = windows_virtual_key(s.key);
    const auto keycode = x11_keycode_for(s.key);
    if (!vk || !keycode) return fail("the key " + s.key + " cannot be used for a global shortcut");
    // Compares virtual keys, not key names, so two names that map to the same virtual key count as
    // one hotkey when their modifiers agree.
    for (const Grab& g : grabs) {
      if (g.vk == *vk && g.shortcut.modifiers == s.modifiers) {
        return fail("the hotkey is already registered by Brindlex");
      }
    }
    Grab g{s, *vk, *keycode, x_modifiers(s), false, false, false};
    // The entry joins the list only after the server has granted it, so a refused shortcut leaves
    // nothing behind to unregister.
    if (auto done = grab(g); !done) return done;
    if (suspended) ungrab(g);  // checked against the other clients; held again on resume
    grabs.push_back(std::move(g));
    return {};
  }

  Status do_unregister(const Shortcut& s) {
    if (display == nullptr) return fail(no_display);
    for (auto it = grabs.begin(); it != grabs.end(); ++it) {
      if (it->shortcut == s) {
        ungrab(*it);
        grabs.erase(it);
        // Recomputed after the erase, since the entry that just went may have been the one holding
        // the flag up.
        publish_held();
        return {};
      }
    }
    return fail("the hotkey is not registered");
  }

  Status do_unregister_all() {
    // Without a display the grab list is empty, so there is nothing to undo and this succeeds,
    // unlike do_unregister().
    if (display == nullptr) return {};
    for (Grab& g : grabs) ungrab(g);
    grabs.clear();
    publish_held();
    return {};
  }

  // After a mapping change. Grabs are on physical key codes, so only a change of the modifier
  // masks (NumLock, Alt, Super moved to another modifier) needs new grabs.
  void refresh_after_mapping_change() {
    // Taken before the masks are read again, because the server still holds the grabs under the
    // old ones. If Num Lock moves from 0x10 to 0x20, ungrabbing with the new list would leave the
    // 0x10 and 0x12 variants behind.
    const std::vector<std::uint16_t> old_variants = lock_variants();
    const std::uint16_t old_numlock = numlock_mask, old_alt = alt_mask, old_super = super_mask;
    read_modifier_masks();
    if (numlock_mask == old_numlock && alt_mask == old_alt && super_mask == old_super) return;
    for (Grab& g : grabs) {
      const bool was_live = g.live;
      // Has to come before xmods is overwritten, as the ungrab must name the same modifiers as the
      // grab did.
      ungrab(g, old_variants);
      g.xmods = x_modifiers(g.shortcut);
      g.down = false;
      if (!was_live) continue;  // suspended or waiting for its key: grabbed when that ends
      if (auto done = grab(g); !done) {
        std::fprintf(stderr, "hotkey %s lost after a keyboard mapping change: %s\n", g.shortcut.key.c_str(),
                     done.error().c_str());
      }
    }
    publish_held();
  }

  // Suspending gives the keys back to other programs but keeps the entries, so that resuming can
  // grab them again. A shortcut that is down is reported as released at once; with `down` cleared,
  // the real key release is then ignored and the handler does not hear of it twice.
  void do_suspend(bool on) {
    if (display == nullptr || on == suspended) return;
    suspended = on;
    if (!on) {
      grab_released_keys();
      return;
    }
    for (Grab& g : grabs) {
      ungrab(g);
      if (!g.down) continue;
      g.down = false;
      publish_held();
      notify(g.shortcut, HotkeyState::Released);
    }
  }

  // After a suspension: grabs again every shortcut whose key is up. A key still held would
  // otherwise activate the grab on its next auto-repeat and report a press nobody made.
  // Answers whether some shortcut still waits for its key.
  bool grab_released_keys() {
    if (display == nullptr || suspended) return false;
    const auto parked = [](const Grab& g) { return !g.live && !g.lost; };
    // Spares the server round trip of XQueryKeymap in the usual case, since the loop calls this
    // before each wait.
    if (std::none_of(grabs.begin(), grabs.end(), parked)) return false;
    bool waiting = false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (Grab& g : grabs) {
      if (!parked(g)) continue;
      // The key map has one bit per keycode: keycode 38 is in byte 38 / 8 = 4, bit 38 % 8 = 6.
      if (keys[g.keycode / 8] & (1 << (g.keycode % 8))) {
        waiting = true;
        continue;
      }
      if (auto done = grab(g); !done) {
        std::fprintf(stderr, "hotkey %s not grabbed again after the capture: %s\n", g.shortcut.key.c_str(),
                     done.error().c_str());
        g.lost = true;  // another client took it meanwhile; not retried
      }
    }
    return waiting;
  }

  // Copies the handler under the lock and calls it outside, so a handler may replace itself and a
  // slow one does not keep other threads from queueing jobs. A copy already taken can still run
  // after set_handler() has returned on another thread.
  void notify(const Shortcut& s, HotkeyState state) {
    Handler h;
    {
      std::lock_guard lock(mutex);
      h = handler;
    }
    if (!h) return;
    try {
      h(s, state);
    } catch (...) {
      // A handler must not end the service thread.
    }
  }

  // Reduces an event's state to what can be compared with xmods. The low eight bits are the
  // modifiers; mouse buttons and the layout group lie above them. Control with Num Lock on 0x10
  // arrives as 0x14 and becomes 0x4.
  std::uint16_t relevant(unsigned int state) const {
    const unsigned int ignored = LockMask | numlock_mask;
    return static_cast<std::uint16_t>(state & 0xFF & ~ignored);
  }

  void handle_event(XEvent& ev) {
    if (ev.type == MappingNotify) {
      // Refreshes Xlib's cached mapping first, because read_modifier_masks() looks its keycodes up
      // through that cache.
      XRefreshKeyboardMapping(&ev.xmapping);
      if (ev.xmapping.request == MappingModifier || ev.xmapping.request == MappingKeyboard) {
        refresh_after_mapping_change();
      }
      return;
    }
    if (ev.type == KeyPress) {
      for (Grab& g : grabs) {
        if (!g.live || g.keycode != ev.xkey.keycode || relevant(ev.xkey.state) != g.xmods) continue;
        if (g.down) return;  // auto-repeat
        g.down = true;
        // Published before the handler runs, so that a handler asking shortcut_held() sees the
        // press it is being told about.
        publish_held();
        notify(g.shortcut, HotkeyState::Pressed);
        return;
      }
      return;
    }
    if (ev.type == KeyRelease) {
      // The queue is checked first because XPeekEvent blocks when it is empty. A repeat's press
      // stays queued after the release is dropped, and then finds its grab already down, so
      // neither half reaches the handler.
      if (!detectable && XEventsQueued(display, QueuedAfterReading) > 0) {
        // Without detectable auto-repeat a repeat is a release directly followed by a press
        // of the same key at the same time.
        XEvent next;
        XPeekEvent(display, &next);
        if (next.type == KeyPress && next.xkey.keycode == ev.xkey.keycode && next.xkey.time == ev.xkey.time) {
          return;
        }
      }
      for (Grab& g : grabs) {
        // Modifiers are not compared: someone may let go of Control before the key, and the
        // release must still end the press.
        if (g.keycode != ev.xkey.keycode || !g.down) continue;
        g.down = false;
        publish_held();
        notify(g.shortcut, HotkeyState::Released);
        return;
      }
    }
  }

  // Set from inside the Xlib call that finds the connection broken. Those calls are made on the
  // service thread, so a plain bool is enough, but it has to be tested again after them.
  bool connection_lost = false;

  // Losing the X server ends this connection only, not the process (x11_connection_loss.h).
  static void on_connection_lost(Display*, void* userdata) { static_cast<Impl*>(userdata)->connection_lost = true; }

  // After the server went away.
  void drop_connection() {
    // There is nothing to ungrab, as the server drops a client's grabs along with its connection.
    // With `display` null, the loop goes on serving jobs alone, and they answer with no_display.
    keep_lost_display(display);
    grabs.clear();
    publish_held();
    display = nullptr;
    xcb = nullptr;
    no_display = "global shortcuts need an X11 display, and the connection to the X server was lost";
  }

  void run() {
    pthread_setname_np(pthread_self(), "brindlex-hotkey");  // a naming failure is harmless
    display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display == nullptr) {
      // A Wayland-only session, or a program started outside any desktop session.
      const char* env = std::getenv("DISPLAY");
      const std::string name = display_name.empty() ? (env != nullptr ? env : "") : display_name;
      no_display = name.empty()
                       ? "global shortcuts need an X11 display, and DISPLAY is not set"
                       : "global shortcuts need an X11 display, and the display \"" + name + "\" could not be opened";
    }
    if (display != nullptr) {
      // Comes before the requests below, so that a loss during the setup also sets the flag
      // instead of ending the process.
      watch_connection_loss(display, &Impl::on_connection_lost, this);
      xcb = XGetXCBConnection(display);
      root = DefaultRootWindow(display);
      Bool supported = False;
      detectable = XkbSetDetectableAutoRepeat(display, True, &supported) && supported;
      read_modifier_masks();
    }
    // Lets the constructor return whether or not the display opened; a failure shows later, in
    // available() and in registrations.
    ready.set_value();

    while (true) {
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard lock(mutex);
        if (stop) break;
        // Jobs are moved out and run without the lock, because a job may call notify(), which
        // takes the same mutex.
        todo.swap(jobs);
      }
      for (auto& job : todo) job();
      if (display == nullptr) {
        std::unique_lock lock(mutex);
        if (stop) break;
        // A job may have arrived since the swap above. One queued after this check is not missed
        // either: its write leaves the eventfd readable, so poll() returns at once.
        if (!jobs.empty()) continue;
        lock.unlock();
        pollfd p{wake_fd, POLLIN, 0};
        poll(&p, 1, -1);
        drain_wake();
        continue;
      }
      while (!connection_lost && XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        handle_event(ev);
      }
      if (connection_lost) {
        drop_connection();  // registrations fail from now on
        continue;
      }
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      {
        std::lock_guard lock(mutex);
        if (stop) break;
        if (!jobs.empty()) continue;
      }
      const bool waiting_for_keys = grab_released_keys();
#ifdef BRINDLEX_TEST_HOOKS
      run_flush_hook();
#endif
      XFlush(display);
      // The flush also reads what has arrived into Xlib's queue, where poll() cannot see it: a
      // release read there would otherwise wait for the next event on the connection.
      if (connection_lost || XEventsQueued(display, QueuedAlready) > 0) continue;
      // A key that is not grabbed sends no event here when it comes up, so while one is awaited
      // the loop wakes every 50 ms to ask for the key state. Otherwise it sleeps until an X event
      // or a wake.
      poll(fds, 2, waiting_for_keys ? kKeyUpPollMillis : -1);
      if (fds[1].revents & POLLIN) drain_wake();
      if (fds[0].revents & (POLLERR | POLLHUP)) drop_connection();
    }
    if (display != nullptr && !connection_lost) {
      (void)do_unregister_all();  // the program is ending: nobody to tell of a failure
      // Taken off the list while the pointer is still valid; once it is freed, a display opened
      // later could get the same address.
      forget_connection(display);
      XCloseDisplay(display);
      display = nullptr;
    }
  }

#ifdef BRINDLEX_TEST_HOOKS
  void run_flush_hook() {
    std::function<void(int)> hook;
    {
      std::lock_guard lock(mutex);
      hook = flush_hook;
    }
    if (hook) hook(ConnectionNumber(display));
  }
#endif

  void drain_wake() {
    // One read resets the eventfd counter to zero, however many wakes were added. The descriptor
    // is non-blocking, so a read with no wake pending fails instead of hanging.
    std::uint64_t n;
    [[maybe_unused]] ssize_t r = read(wake_fd, &n, sizeof n);
  }

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(wake_fd, &one, sizeof one);
  }

  // Runs `f` on the service thread and returns its result; an exception from `f` is rethrown here
  // by get(). It must not be used on the service thread itself, and so not from a handler: the
  // thread would wait for a job that only it can run.
  template <class F>
  auto call(F f) -> decltype(f()) {
    using R = decltype(f());
    // Shared because std::function needs a copyable target and a packaged_task can only be moved.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex);
      jobs.push_back([task] { (*task)(); });
    }
    wake();
    return result.get();
  }
};

X11HotkeyService::X11HotkeyService(std::string display_name) : impl_(std::make_unique<Impl>()) {
  XInitThreads();
  impl_->display_name = std::move(display_name);
  // Created before the thread starts, since run() polls it, and closed only after the join in the
  // destructor for the same reason.
  impl_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto started = impl_->ready.get_future();
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  started.wait();
}

X11HotkeyService::~X11HotkeyService() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex and followed by a wake, so the thread either sees it at its next check
    // or is brought out of poll() to look.
    impl_->stop = true;
  }
  impl_->wake();
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->wake_fd >= 0) close(impl_->wake_fd);
}

void X11HotkeyService::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

Status X11HotkeyService::register_shortcut(const Shortcut& shortcut) {
  return impl_->call([this, shortcut] { return impl_->do_register(shortcut); });
}

Status X11HotkeyService::unregister_shortcut(const Shortcut& shortcut) {
  return impl_->call([this, shortcut] { return impl_->do_unregister(shortcut); });
}

Status X11HotkeyService::unregister_all() {
  return impl_->call([this] { return impl_->do_unregister_all(); });
}

Status X11HotkeyService::available() {
  // Asked on the service thread because it owns `display` and no_display. The answer can turn from
  // success to failure when the connection is lost.
  return impl_->call([this]() -> Status {
    if (impl_->display == nullptr) return fail(impl_->no_display);
    return {};
  });
}

// Reads the atomic without queueing a job, so unlike the calls that wait for the service thread it
// can be used from a handler.
bool X11HotkeyService::shortcut_held() const { return impl_->held.load(); }

void X11HotkeyService::suspend_shortcuts(bool suspended) {
  // When this returns after suspending, the keys are already ungrabbed. After resuming, a shortcut
  // whose key is still held is grabbed later, once the key is up.
  impl_->call([this, suspended] { impl_->do_suspend(suspended); });
}

bool X11HotkeyService::detectable_auto_repeat() const {
  return impl_->call([this] { return impl_->detectable; });
}

#ifdef BRINDLEX_TEST_HOOKS
void X11HotkeyService::set_flush_hook_for_tests(std::function<void(int connection)> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->flush_hook = std::move(hook);
}
#endif

}  // namespace brindlex::platform
