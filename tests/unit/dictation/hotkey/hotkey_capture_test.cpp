/*
 * Drives a hotkey capture through fakes, checking what it takes when it begins and gives back when
 * it ends. Beginning one suspends the shortcuts, asks the shell to give the main window the
 * keyboard and arms a time limit. The capture ends through the page, the limit, a lost keyboard or
 * a newer capture, and the callback gets the reason as text. Time moves only through the fake
 * runtime, and the tests then run the main-thread queue so that an expired limit takes effect.
 */
#include "dictation/hotkey_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_hotkey_service.h"
#include "support/fake_main_thread.h"
#include "support/fake_runtime.h"
#include "support/fake_shell.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class HotkeyCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App& a = t.app();
    a.services.hotkeys = &hotkeys;
    a.services.shell = &shell;
    a.services.runtime = &runtime;
    a.services.main_thread = &main;
  }

  // Starts a capture whose end (the page's begin call answered) is recorded in `ends`.
  void begin(App& app) {
    begin_hotkey_capture(app, [this](std::string_view why) { ends.emplace_back(why); });
  }

  // The keyboard and the shortcuts as a capture leaves them.
  void expect_given_back() {
    // The emptiness check has to come before back(), which is undefined on an empty vector. ASSERT
    // leaves only this helper, so the calling test goes on after a failure here.
    EXPECT_FALSE(hotkey_capture_running(t.app()));
    EXPECT_FALSE(shell.keyboard_window.has_value());
    ASSERT_FALSE(hotkeys.suspend_calls.empty());
    EXPECT_FALSE(hotkeys.suspend_calls.back()) << "the shortcuts are grabbed again";
  }

  testing::TestApp t;
  testing::FakeHotkeyService hotkeys;
  testing::FakeShell shell;
  testing::FakeRuntime runtime;
  testing::FakeMainThread main;
  std::vector<std::string> ends;
};

TEST_F(HotkeyCaptureTest, BeginLetsTheShortcutsGoAndTakesTheKeyboardForTheMainWindow) {
  begin(t.app());
  EXPECT_TRUE(hotkey_capture_running(t.app()));
  EXPECT_THAT(hotkeys.suspend_calls, ElementsAre(true));
  EXPECT_EQ(shell.keyboard_window, "main");
  EXPECT_EQ(runtime.pending_timers(), 1u);

  end_hotkey_capture(t.app());
  expect_given_back();
  EXPECT_THAT(hotkeys.suspend_calls, ElementsAre(true, false));
  EXPECT_THAT(ends, ElementsAre("the page ended it"));
  // The call log must stay at true, false: another false would mean the shortcuts were resumed
  // twice for one suspension.
  end_hotkey_capture(t.app());  // a second end changes nothing
  EXPECT_EQ(runtime.advance(kHotkeyCaptureLimit), 0) << "the time limit is cancelled";
  main.run_all();
  EXPECT_THAT(hotkeys.suspend_calls, ElementsAre(true, false));
}

// Every way a capture ends without the page ending it gives the keyboard back as well.
TEST_F(HotkeyCaptureTest, TheTimeLimitAndALostKeyboardEndTheCapture) {
  begin(t.app());
  // Stops one millisecond short of the limit to pin the boundary: the capture still runs here and
  // ends on the next millisecond.
  runtime.advance(kHotkeyCaptureLimit - 1ms);
  main.run_all();
  EXPECT_TRUE(hotkey_capture_running(t.app()));
  runtime.advance(1ms);
  main.run_all();
  expect_given_back();
  EXPECT_THAT(t.log_text(), HasSubstr("hotkey capture ended: time is up"));

  begin(t.app());
  shell.lose_keyboard();  // the window was hidden, its page reloaded or the grab broken
  expect_given_back();
  EXPECT_THAT(t.log_text(), HasSubstr("hotkey capture ended: the main window lost the keyboard"));
  runtime.advance(kHotkeyCaptureLimit);
  main.run_all();
  EXPECT_THAT(hotkeys.suspend_calls, ElementsAre(true, false, true, false)) << "the late timer does nothing";
  EXPECT_THAT(ends, ElementsAre("time is up", "the main window lost the keyboard"));
}

TEST_F(HotkeyCaptureTest, ASecondBeginRestartsTheLimitAndALateTimerOfTheFirstChangesNothing) {
  begin(t.app());
  // With a limit of L, the first capture would expire at L and the second, begun at L/2, at 1.5 L.
  // The steps stop at L, where the capture must still run, and at 1.5 L, where it must end.
  runtime.advance(kHotkeyCaptureLimit / 2);
  begin(t.app());
  EXPECT_TRUE(hotkey_capture_running(t.app()));
  runtime.advance(kHotkeyCaptureLimit / 2);
  main.run_all();
  EXPECT_TRUE(hotkey_capture_running(t.app())) << "the first capture's limit does not end the second";
  runtime.advance(kHotkeyCaptureLimit / 2);
  main.run_all();
  expect_given_back();
  EXPECT_THAT(ends, ElementsAre("a new capture began", "time is up"));
}

TEST_F(HotkeyCaptureTest, AKeyboardThatCannotBeTakenIsLoggedAndTheCaptureStillRuns) {
  // Losing the keyboard is not fatal to a capture: the shortcuts stay suspended and the end still
  // has to resume them.
  shell.keyboard_failure = "another application holds the keyboard";
  begin(t.app());
  EXPECT_TRUE(hotkey_capture_running(t.app()));
  EXPECT_THAT(hotkeys.suspend_calls, ElementsAre(true));
  EXPECT_THAT(t.log_text(),
              HasSubstr("hotkey capture: the keyboard could not be taken: another application holds the keyboard"));
  end_hotkey_capture(t.app());
  expect_given_back();
}

}  // namespace
}  // namespace brindlex
