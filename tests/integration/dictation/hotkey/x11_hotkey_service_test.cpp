#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "integration/dictation/hotkey/private_x_server.h"
#include "platform/linux/x11_hotkey_service.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using platform::HotkeyState;
using platform::Modifier;
using platform::Shortcut;
using testing::kAltL;
using testing::kControlL;
using testing::kShiftL;
using testing::kSpace;

constexpr std::uint8_t kCtrl = platform::modifier_bit(Modifier::Control);
constexpr std::uint8_t kShift = platform::modifier_bit(Modifier::Shift);
constexpr std::uint8_t kAlt = platform::modifier_bit(Modifier::Alt);
const Shortcut kCtrlShiftSpace{kCtrl | kShift, "Space"};
const Shortcut kCtrlAltSpace{kCtrl | kAlt, "Space"};

// Collects what the service reports.
class Edges {
 public:
  platform::HotkeyService::Handler handler() {
    return [this](const Shortcut& s, HotkeyState state) {
      std::lock_guard lock(mutex_);
      edges_.emplace_back(s, state);
      changed_.notify_all();
    };
  }
  // Waits until `count` edges arrived, or the time is up; returns what arrived.
  std::vector<std::pair<Shortcut, HotkeyState>> wait_for(std::size_t count, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return edges_.size() >= count; });
    return edges_;
  }
  std::vector<std::pair<Shortcut, HotkeyState>> now() {
    std::lock_guard lock(mutex_);
    return edges_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Shortcut, HotkeyState>> edges_;
};

class X11Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    other = std::make_unique<testing::OtherClient>(server.name());
    ASSERT_TRUE(other->ok());
    service = std::make_unique<platform::X11HotkeyService>(server.name());
    service->set_handler(edges.handler());
  }

  void hold_ctrl_shift_space(std::chrono::milliseconds hold) {
    other->key(kControlL, true);
    other->key(kShiftL, true);
    other->key(kSpace, true);
    std::this_thread::sleep_for(hold);
    other->key(kSpace, true);  // what a repeat of the held key looks like
    other->key(kSpace, true);
    std::this_thread::sleep_for(50ms);
    other->key(kSpace, false);
    other->key(kShiftL, false);
    other->key(kControlL, false);
  }

  testing::PrivateXServer server;
  std::unique_ptr<testing::OtherClient> other;
  std::unique_ptr<platform::X11HotkeyService> service;
  Edges edges;
};

TEST_F(X11Hotkeys, OneHoldGivesOnePressAndOneRelease) {
  EXPECT_TRUE(service->detectable_auto_repeat());
  ASSERT_TRUE(service->register_shortcut(kCtrlShiftSpace));
  // Server-side auto-repeat starts after 660 ms: hold longer than that.
  XkbSetAutoRepeatRate(other->display(), XkbUseCoreKbd, 100, 20);
  XAutoRepeatOn(other->display());
  XSync(other->display(), False);
  hold_ctrl_shift_space(1200ms);
  auto got = edges.wait_for(2);
  std::this_thread::sleep_for(200ms);  // nothing more may follow
  got = edges.now();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(kCtrlShiftSpace, HotkeyState::Pressed));
  EXPECT_EQ(got[1], std::make_pair(kCtrlShiftSpace, HotkeyState::Released));

  // A second hold is reported again.
  hold_ctrl_shift_space(50ms);
  EXPECT_EQ(edges.wait_for(4).size(), 4u);
}

TEST_F(X11Hotkeys, OtherModifiersOrKeysDoNotFire) {
  ASSERT_TRUE(service->register_shortcut(kCtrlShiftSpace));
  other->key(kControlL, true);
  other->tap(kSpace);  // Ctrl+Space only
  other->key(kControlL, false);
  other->key(kControlL, true);
  other->key(kShiftL, true);
  other->tap(testing::kBackslash);
  other->key(kShiftL, false);
  other->key(kControlL, false);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(edges.now().empty());
}

TEST_F(X11Hotkeys, FiresWithCapsLockAndNumLockOn) {
  ASSERT_TRUE(service->register_shortcut(kCtrlShiftSpace));
  other->tap(testing::kNumLock);
  other->tap(testing::kCapsLock);
  hold_ctrl_shift_space(50ms);
  auto got = edges.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, HotkeyState::Pressed);
  EXPECT_EQ(got[1].second, HotkeyState::Released);
}

TEST_F(X11Hotkeys, ACombinationAnotherClientHoldsIsRefused) {
  other->grab(kSpace, ControlMask | ShiftMask);
  auto r = service->register_shortcut(kCtrlShiftSpace);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the key combination is already grabbed by another application");
  // Nothing of the refused registration stays behind: the lock variants are free again.
  EXPECT_TRUE(other->can_grab(kSpace, ControlMask | ShiftMask | LockMask));
  // Another combination of the same key is fine.
  EXPECT_TRUE(service->register_shortcut(kCtrlAltSpace));
  other->ungrab(kSpace, ControlMask | ShiftMask);
  EXPECT_TRUE(service->register_shortcut(kCtrlShiftSpace));
}

TEST_F(X11Hotkeys, OwnRegistrationsAreRefusedAndReleased) {
  ASSERT_TRUE(service->register_shortcut(kCtrlShiftSpace));
  auto again = service->register_shortcut(kCtrlShiftSpace);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the hotkey is already registered by Brindlex");
  EXPECT_FALSE(other->can_grab(kSpace, ControlMask | ShiftMask));
  EXPECT_FALSE(other->can_grab(kSpace, ControlMask | ShiftMask | LockMask));

  ASSERT_TRUE(service->unregister_shortcut(kCtrlShiftSpace));
  EXPECT_TRUE(other->can_grab(kSpace, ControlMask | ShiftMask));
  EXPECT_TRUE(other->can_grab(kSpace, ControlMask | ShiftMask | LockMask));
  EXPECT_FALSE(service->unregister_shortcut(kCtrlShiftSpace));

  ASSERT_TRUE(service->register_shortcut(kCtrlShiftSpace));
  ASSERT_TRUE(service->register_shortcut(kCtrlAltSpace));
  ASSERT_TRUE(service->unregister_all());
  EXPECT_TRUE(other->can_grab(kSpace, ControlMask | ShiftMask));
  EXPECT_TRUE(other->can_grab(kSpace, ControlMask | Mod1Mask));
}

TEST_F(X11Hotkeys, KeysWithoutAVirtualKeyAreRefused) {
  for (const char* key : {"F25", "ContextMenu", "IntlBackslash"}) {
    auto r = service->register_shortcut(Shortcut{kCtrl, key});
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), std::string("the key ") + key + " cannot be used for a global shortcut");
  }
  // One virtual key, one combination: Pause and MediaPause share theirs.
  ASSERT_TRUE(service->register_shortcut(Shortcut{kCtrl, "Pause"}));
  EXPECT_FALSE(service->register_shortcut(Shortcut{kCtrl, "MediaPause"}));
}

TEST_F(X11Hotkeys, ThePhysicalKeyCountsNotTheLayout) {
  ASSERT_TRUE(service->register_shortcut(kCtrlShiftSpace));
  // Another layout puts a different symbol on the space bar's key: the grab is re-made after the
  // mapping change and the same physical key still fires.
  KeySym syms[] = {XK_a, XK_A};
  XChangeKeyboardMapping(other->display(), kSpace, 2, syms, 1);
  XSync(other->display(), False);
  std::this_thread::sleep_for(200ms);
  hold_ctrl_shift_space(50ms);
  auto got = edges.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, HotkeyState::Pressed);
}

TEST_F(X11Hotkeys, NumLockMovedToAnotherModifierIsFollowed) {
  ASSERT_TRUE(service->register_shortcut(kCtrlShiftSpace));
  // Move NumLock from Mod2 to Mod3: the grabs' lock variants must follow.
  XModifierKeymap* map = XGetModifierMapping(other->display());
  ASSERT_NE(map, nullptr);
  for (int i = 0; i < map->max_keypermod; ++i) {
    if (map->modifiermap[Mod2MapIndex * map->max_keypermod + i] == testing::kNumLock) {
      map->modifiermap[Mod2MapIndex * map->max_keypermod + i] = 0;
    }
  }
  map = XInsertModifiermapEntry(map, testing::kNumLock, Mod3MapIndex);
  ASSERT_EQ(XSetModifierMapping(other->display(), map), MappingSuccess);
  XFreeModifiermap(map);
  XSync(other->display(), False);
  other->tap(testing::kNumLock);  // NumLock on, now reported as Mod3
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(other->can_grab(kSpace, ControlMask | ShiftMask | Mod3Mask));
  hold_ctrl_shift_space(50ms);
  auto got = edges.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, HotkeyState::Pressed);
}

// While the main window reads a new hotkey the shortcuts hold no keys; registrations are still
// checked against the other clients; a shortcut comes back only once its key is up, so the key
// held when the capture ended (its auto-repeat included) starts nothing.
TEST_F(X11Hotkeys, SuspendedShortcutsHoldNoKeysAndComeBackOnceTheirKeyIsUp) {
  const Shortcut ctrl_shift_backslash{kCtrl | kShift, "Backslash"};
  ASSERT_TRUE(service->register_shortcut(kCtrlShiftSpace));
  service->suspend_shortcuts(true);
  EXPECT_TRUE(other->can_grab(kSpace, ControlMask | ShiftMask)) << "the keys are free while suspended";
  hold_ctrl_shift_space(50ms);

  other->grab(testing::kBackslash, ControlMask | ShiftMask);
  auto taken = service->register_shortcut(ctrl_shift_backslash);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "the key combination is already grabbed by another application");
  other->ungrab(testing::kBackslash, ControlMask | ShiftMask);
  ASSERT_TRUE(service->register_shortcut(kCtrlAltSpace));
  EXPECT_TRUE(other->can_grab(kSpace, ControlMask | Mod1Mask)) << "held only once the suspension ends";

  // The capture ends while the keys of the hotkey are still down.
  other->key(kControlL, true);
  other->key(kShiftL, true);
  other->key(kSpace, true);
  service->suspend_shortcuts(false);
  other->key(kSpace, true);  // what a repeat of the held key looks like
  other->key(kSpace, true);
  std::this_thread::sleep_for(150ms);  // some key-up polls pass while the key is down
  other->key(kSpace, false);
  other->key(kShiftL, false);
  other->key(kControlL, false);
  // Back once the key is up: the next hold is reported, and it is the first thing reported.
  std::vector<std::pair<Shortcut, HotkeyState>> got;
  for (int attempt = 0; attempt < 40 && got.size() < 2; ++attempt) {
    hold_ctrl_shift_space(20ms);
    got = edges.wait_for(2, 100ms);
  }
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(kCtrlShiftSpace, HotkeyState::Pressed));
  EXPECT_EQ(got[1], std::make_pair(kCtrlShiftSpace, HotkeyState::Released));
  EXPECT_FALSE(other->can_grab(kSpace, ControlMask | Mod1Mask)) << "the registration made while suspended";
}

// A shortcut held when the capture begins is released: the recording it started is finished.
TEST_F(X11Hotkeys, SuspendingReportsTheReleaseOfAHeldShortcut) {
  ASSERT_TRUE(service->register_shortcut(kCtrlShiftSpace));
  other->key(kControlL, true);
  other->key(kShiftL, true);
  other->key(kSpace, true);
  ASSERT_EQ(edges.wait_for(1).size(), 1u);
  EXPECT_TRUE(service->shortcut_held());
  service->suspend_shortcuts(true);
  auto got = edges.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], std::make_pair(kCtrlShiftSpace, HotkeyState::Released));
  EXPECT_FALSE(service->shortcut_held());
  other->key(kSpace, false);
  other->key(kShiftL, false);
  other->key(kControlL, false);
  service->suspend_shortcuts(false);
}

// Xlib's flush also reads whatever has arrived into Xlib's own queue. Key events that reach the
// connection while the service thread is at its flush must be reported then, not when some
// later event wakes the thread.
TEST_F(X11Hotkeys, KeysThatArriveWhileTheThreadIsAtItsFlushAreHeard) {
  using Keys = std::vector<std::pair<int, bool>>;
  struct Case {
    const char* name;
    Keys before;                     // typed first, reported as usual
    std::size_t heard_before;        // what `before` reports
    Keys at_flush;                   // typed while the service thread is held at its flush
    std::vector<HotkeyState> heard;  // everything reported, in order
  };
  const Case cases[] = {
      {"the release",
       {{kControlL, true}, {kShiftL, true}, {kSpace, true}},
       1,
       {{kSpace, false}},
       {HotkeyState::Pressed, HotkeyState::Released}},
      {"the press", {{kControlL, true}, {kShiftL, true}}, 0, {{kSpace, true}}, {HotkeyState::Pressed}},
      {"a whole hold",
       {{kControlL, true}, {kShiftL, true}},
       0,
       {{kSpace, true}, {kSpace, false}},
       {HotkeyState::Pressed, HotkeyState::Released}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Edges heard;
    std::promise<bool> typed;
    std::atomic<bool> armed{true};
    struct Unhook {  // declared after what the hook and the handler use: runs first
      platform::X11HotkeyService& service;
      ~Unhook() {
        service.set_flush_hook_for_tests(nullptr);
        service.set_handler(nullptr);
      }
    } unhook{*service};
    service->set_handler(heard.handler());
    ASSERT_TRUE(service->register_shortcut(kCtrlShiftSpace));
    for (const auto& [key, down] : c.before) other->key(key, down);
    ASSERT_EQ(heard.wait_for(c.heard_before).size(), c.heard_before);

    service->set_flush_hook_for_tests([&](int connection) {
      if (!armed.exchange(false)) return;
      for (const auto& [key, down] : c.at_flush) other->key(key, down);
      // Hold the thread until the server's events are on the connection, so that the flush
      // that follows is what reads them.
      pollfd p{connection, POLLIN, 0};
      typed.set_value(poll(&p, 1, 10000) == 1);
    });
    auto typed_result = typed.get_future();
    ASSERT_TRUE(service->available());  // wakes the thread, which then comes to its flush
    ASSERT_EQ(typed_result.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(typed_result.get()) << "the events never reached the service's connection";
    const auto got = heard.wait_for(c.heard.size(), 10s);
    std::vector<HotkeyState> states;
    for (const auto& [shortcut, state] : got) states.push_back(state);
    EXPECT_EQ(states, c.heard);

    ASSERT_TRUE(service->unregister_all());
    for (int key : {kSpace, kShiftL, kControlL}) other->key(key, false);
  }
}

TEST_F(X11Hotkeys, LosingTheXServerEndsOnlyTheService) {
  ASSERT_TRUE(service->register_shortcut(kCtrlShiftSpace));
  other.reset();
  server.stop();
  std::this_thread::sleep_for(300ms);
  auto r = service->register_shortcut(kCtrlAltSpace);  // the process is still here
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == "global shortcuts need an X11 display, and the connection to the X server was lost" ||
              r.error() == "the connection to the X server was lost")
      << r.error();
  EXPECT_TRUE(service->unregister_all());
}

// The server goes away while the service's thread is busy (here: in the handler of a press), so
// the thread's next read finds the connection dead through Xlib itself, whose default handler
// would end the process.
TEST_F(X11Hotkeys, AServerLostWhileThePressIsHandledEndsOnlyTheService) {
  std::promise<void> go_on;
  std::shared_future<void> resumed = go_on.get_future().share();
  std::promise<void> entered;
  std::once_flag first_press;
  service->set_handler([&](const Shortcut&, HotkeyState) {
    std::call_once(first_press, [&] {
      entered.set_value();
      resumed.wait();
    });
  });
  ASSERT_TRUE(service->register_shortcut(kCtrlShiftSpace));
  other->key(kControlL, true);
  other->key(kShiftL, true);
  other->key(kSpace, true);
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  other.reset();
  server.stop();
  go_on.set_value();
  auto r = service->register_shortcut(kCtrlAltSpace);  // the process is still here
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "global shortcuts need an X11 display, and the connection to the X server was lost");
  EXPECT_FALSE(service->shortcut_held());
  EXPECT_TRUE(service->unregister_all());
}

// A Wayland-only session has no DISPLAY; a display that cannot be opened is named.
TEST(X11HotkeysWithoutDisplay, ShortcutsAreUnavailableAndSaySo) {
  const char* saved = std::getenv("DISPLAY");
  const std::string saved_display = saved != nullptr ? saved : "";
  struct Case {
    std::string display_name;
    std::string reason;
  };
  const Case cases[] = {
      {":99999", "global shortcuts need an X11 display, and the display \":99999\" could not be opened"},
      {"", "global shortcuts need an X11 display, and DISPLAY is not set"},
  };
  unsetenv("DISPLAY");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display_name);
    platform::X11HotkeyService service(c.display_name);
    auto usable = service.available();
    ASSERT_FALSE(usable);
    EXPECT_EQ(usable.error(), c.reason);
    auto r = service.register_shortcut(kCtrlShiftSpace);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.reason);
    EXPECT_TRUE(service.unregister_all());
  }
  if (saved != nullptr) setenv("DISPLAY", saved_display.c_str(), 1);
}

}  // namespace
}  // namespace brindlex
