/*
 * Checks where the HUD window is placed and how it is shown, hidden and made ready. The first
 * tests feed plain numbers to the placement formula and its rounding; the others drive a fake
 * shell, which logs each window call as a line of text, and compare the log, so the order of the
 * calls is tested as well. Calls from another thread are posted to the fake main thread and take
 * effect in its run_all.
 */
#include "app_core/hud_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "support/shell_test_app.h"

namespace brindlex {
namespace {

using testing::ShellTestApp;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The rows fit x = left + (width - 220 * scale) / 2 and y = top + height - 112 * scale. For the
// second monitor: 1920 + (2560 - 330) / 2 = 3035 and 0 + 1440 - 168 = 1272. Left and top may be
// negative, for a monitor left of or above the main one.
TEST(HudPlacement, FormulaOnMonitors) {
  struct Case {
    double left, top, width, height, scale;
    HudPosition expected;
  } cases[] = {
      {0, 0, 1920, 1080, 1, {850, 968}},   {1920, 0, 2560, 1440, 1.5, {3035, 1272}},
      {0, 0, 1366, 768, 1.25, {546, 628}},  // x = 545.5 rounds away from zero
      {0, 0, 1280, 800, 1, {530, 688}},    {-1280, -200, 1280, 1024, 1, {-750, 712}},
      {0, 0, 3840, 2160, 2, {1700, 1936}}, {0, 0, 201, 100, 1, {-10, -12}},  // narrower than the HUD: x = -9.5
      {0, 0, 219, 100, 1, {-1, -12}},                                        // x = -0.5, a half away from zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hud_position(c.left, c.top, c.width, c.height, c.scale), c.expected)
        << c.left << "," << c.top << " " << c.width << "x" << c.height << " @" << c.scale;
  }
}

// Halves go away from zero, so 2.5 gives 3 where rounding to even would give 2. Values outside the
// 32-bit range stop at its ends and NaN becomes 0, since a plain cast of either is undefined in
// C++. 2147483646.5 reaches the maximum by rounding alone.
TEST(HudPlacement, RoundingAndRange) {
  struct Case {
    double value;
    std::int32_t expected;
  } cases[] = {
      {0.5, 1},
      {1.5, 2},
      {2.5, 3},
      {-0.5, -1},
      {-2.5, -3},
      {0.49999, 0},
      {-0.49999, 0},
      {545.5, 546},
      {1e300, kMax},
      {-1e300, kMin},
      {kInf, kMax},
      {-kInf, kMin},
      {kNaN, 0},
      {2147483647.4, kMax},
      {-2147483648.4, kMin},
      {2147483646.5, kMax},
      {-2147483647.5, kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(to_pixel(c.value), c.expected) << c.value;
}

// A NaN spoils just the coordinates it enters: as scale it turns both to 0, as left only x. A huge
// scale makes the HUD far larger than the screen, which pushes both coordinates to the minimum.
TEST(HudPlacement, NotANumberAndHugeInputs) {
  EXPECT_EQ(hud_position(0, 0, 1920, 1080, kNaN), (HudPosition{0, 0}));
  EXPECT_EQ(hud_position(kNaN, 0, 1920, 1080, 1), (HudPosition{0, 968}));
  EXPECT_EQ(hud_position(0, 0, 1920, 1080, 1e300), (HudPosition{kMin, kMin}));
  EXPECT_EQ(hud_position(0, 0, 1920, 1080, -1e300), (HudPosition{kMax, kMax}));
  EXPECT_EQ(hud_position(kMax, kMax, kMax, kMax, 1).x, kMax);
}

TEST(HudWindow, MonitorChoiceCursorThenWindowThenPrimary) {
  ShellTestApp f;
  const platform::MonitorInfo first{0, 0, 1920, 1080, 1};
  const platform::MonitorInfo second{1920, 0, 2560, 1440, 1.5};
  f.shell.primary = first;
  // The window's monitor differs from the other two, so the log shows when it is used; cursor and
  // primary share the position 850, 968.
  f.shell.window_monitor = second;
  f.shell.cursor_monitor = first;
  position_hud(f.t.app());
  f.shell.cursor_monitor.reset();
  position_hud(f.t.app());
  f.shell.window_monitor.reset();
  position_hud(f.t.app());
  f.shell.primary.reset();
  // With no monitor left nothing is moved: four calls, but three lines in the log.
  position_hud(f.t.app());
  EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"move hud 850 968", "move hud 3035 1272", "move hud 850 968"}));
}

TEST(HudWindow, ShowPlacesShowsWithoutFocusAndPlacesAgain) {
  ShellTestApp f;
  f.shell.primary = platform::MonitorInfo{0, 0, 1920, 1080, 1};
  apply_hud_visibility(f.t.app(), true);
  apply_hud_visibility(f.t.app(), false);
  // Showing logs three steps, with the second move after the window is up; hiding logs just the
  // last one.
  EXPECT_EQ(f.shell.calls,
            (std::vector<std::string>{"move hud 850 968", "show_inactive hud", "move hud 850 968", "hide hud"}));
  EXPECT_FALSE(f.shell.windows["main"].focused);
}

TEST(HudWindow, SetVisibleRunsAtOnceOnTheMainThreadAndInOrderFromOthers) {
  ShellTestApp f;
  set_hud_visible(f.t.app(), false);
  EXPECT_EQ(f.shell.calls, std::vector<std::string>{"hide hud"}) << "hidden before the call returns";

  f.shell.calls.clear();
  std::thread task([&] {
    set_hud_visible(f.t.app(), true);
    set_hud_visible(f.t.app(), false);
  });
  // Joined before the log is read, so the two threads do not touch it at the same time and both
  // jobs are already posted.
  task.join();
  EXPECT_TRUE(f.shell.calls.empty()) << "posted, not run on the task's thread";
  EXPECT_EQ(f.main_thread.run_all(), 2);
  EXPECT_FALSE(f.shell.windows["hud"].visible) << "the last job decides";
  ASSERT_FALSE(f.shell.calls.empty());
  EXPECT_EQ(f.shell.calls.back(), "hide hud");
}

TEST(HudWindow, NoHudWindowDoesNothingAndPreparationFails) {
  ShellTestApp f;
  f.shell.windows.erase("hud");
  // A monitor is known, so the missing window alone explains the empty log.
  f.shell.primary = platform::MonitorInfo{0, 0, 1920, 1080, 1};
  apply_hud_visibility(f.t.app(), true);
  apply_hud_visibility(f.t.app(), false);
  position_hud(f.t.app());
  EXPECT_TRUE(f.shell.calls.empty());
  auto prepared = make_hud_click_through(f.t.app());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "Could not find the listening HUD window.");
}

TEST(HudWindow, PreparationStepsAndTheirFailures) {
  ShellTestApp f;
  f.shell.primary = platform::MonitorInfo{0, 0, 1920, 1080, 1};
  ASSERT_TRUE(make_hud_click_through(f.t.app()));
  // The window is hidden before it is made click-through and placed, so preparing it leaves it out
  // of sight.
  EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"realize hud", "overlay hud", "hide hud", "click_through hud",
                                                     "move hud 850 968"}));
  EXPECT_TRUE(f.shell.windows["hud"].click_through);

  f.shell.calls.clear();
  f.shell.realize_failure = "BadWindow";
  auto no_handle = make_hud_click_through(f.t.app());
  ASSERT_FALSE(no_handle);
  EXPECT_EQ(no_handle.error(), "Could not get the listening HUD window handle: BadWindow");

  f.shell.calls.clear();
  // The first failure is cleared so that the run gets past realize and fails at the later step.
  f.shell.realize_failure.reset();
  f.shell.click_through_failure = "no input shape";
  auto no_click_through = make_hud_click_through(f.t.app());
  ASSERT_FALSE(no_click_through);
  EXPECT_EQ(no_click_through.error(), "Could not make the listening HUD click-through: no input shape");
  EXPECT_EQ(f.shell.calls.back(), "click_through hud") << "placing is skipped after the failure";
}

}  // namespace
}  // namespace brindlex
