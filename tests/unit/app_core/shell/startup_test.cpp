/*
 * Runs the application's start, close, tray, restart and setup functions against a fake shell that
 * records window calls, events and the exit code. Hooks given by the tests append a word to a
 * list, and comparing that list with the expected one proves the order of the steps. Events pass
 * through a queue for the main thread, so a test has to call run_all() before it looks at them.
 * The restart test also swaps in a runtime whose clock moves only when the test advances it.
 */
#include "app_core/startup.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "platform/updater.h"
#include "support/fake_runtime.h"
#include "support/shell_test_app.h"

namespace brindlex {
namespace {

using testing::ShellTestApp;

struct StartupFixture : ShellTestApp {
  StartupFixture() { shell.primary = platform::MonitorInfo{0, 0, 1920, 1080, 1}; }
};

TEST(Startup, CloseOfTheMainWindowHidesIt) {
  StartupFixture f;
  // The result tells whether the close was turned into a hide. For other labels it is false and
  // the shell is left alone; labels are compared with their case, so "Main" is not the main
  // window.
  EXPECT_TRUE(on_close_requested(f.t.app(), "main"));
  EXPECT_FALSE(f.shell.windows["main"].visible);
  EXPECT_FALSE(on_close_requested(f.t.app(), "hud"));
  EXPECT_FALSE(on_close_requested(f.t.app(), "Main"));
  EXPECT_EQ(f.shell.calls, std::vector<std::string>{"hide main"});
}

TEST(Startup, SecondStartAndOpenShowRestoreAndFocusInOrder) {
  StartupFixture f;
  f.shell.windows["main"].visible = false;
  f.shell.windows["main"].minimized = true;
  on_second_instance(f.t.app());
  EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  f.shell.calls.clear();
  // The window is already visible and restored by now, yet the same three calls are expected: they
  // do not depend on the window's current state.
  on_tray_menu(f.t.app(), "open");
  EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  EXPECT_TRUE(f.shell.windows["main"].visible);
  EXPECT_TRUE(f.shell.windows["main"].focused);

  // With no main window there is nothing to raise, and no call may reach the shell.
  f.shell.windows.erase("main");
  f.shell.calls.clear();
  on_second_instance(f.t.app());
  EXPECT_TRUE(f.shell.calls.empty());
}

TEST(Startup, TrayQuitExitsWithZeroAfterTheQuitHooks) {
  StartupFixture f;
  StartupHooks hooks;
  std::vector<std::string> order;
  hooks.before_quit.push_back([&](App&) { order.push_back("restore clipboard"); });
  // Neither the title row nor "Quit" with a capital is the quit item, so no hook runs and no exit
  // code is set.
  on_tray_menu(f.t.app(), "brindlex-title", &hooks);
  on_tray_menu(f.t.app(), "Quit", &hooks);
  EXPECT_FALSE(f.shell.exit_code);
  EXPECT_TRUE(order.empty());
  on_tray_menu(f.t.app(), "quit", &hooks);
  // The exit code is empty until an exit is asked for, so this tells an exit with 0 from no exit
  // at all.
  EXPECT_EQ(f.shell.exit_code, 0);
  EXPECT_EQ(order, std::vector<std::string>{"restore clipboard"});
}

// A restart that records when it was asked, after what, and answers as told.
struct RecordingRestart : platform::ProcessRestart {
  std::vector<std::string>* order = nullptr;
  Status answer;
  Status restart() override {
    order->push_back("restart");
    return answer;
  }
};

// Each look asks the hook whether dictations are held. While one is in flight or finishing, the
// restart waits one poll interval and looks again; once held, the quit hooks run and then the
// restart. Only a failed restart releases the dictations.
TEST(Startup, TheRestartWaitsForTheDictationThenRunsTheQuitHooks) {
  struct Case {
    const char* what;
    std::vector<DictationHold> holds;  // what each look finds, the last one repeating
    Status restarted;
    std::vector<std::string> order;
    bool told;
  };
  const Case cases[] = {
      {"nothing in flight", {DictationHold::held}, {}, {"look", "restore clipboard", "restart"}, false},
      {"a dictation in flight, then its clipboard restore",
       {DictationHold::in_flight, DictationHold::in_flight, DictationHold::finishing, DictationHold::held},
       {},
       {"look", "look", "look", "look", "restore clipboard", "restart"},
       true},
      {"a restart that cannot start the program gives the dictations back",
       {DictationHold::held},
       fail("the program to restart () cannot be started"),
       {"look", "restore clipboard", "restart", "release"},
       false},
  };
  for (const Case& c : cases) {
    StartupFixture f;
    testing::FakeRuntime runtime(testing::FakeRuntime::Mode::Queued);
    f.t.app().services.runtime = &runtime;
    std::vector<std::string> order;
    RecordingRestart restart;
    restart.order = &order;
    restart.answer = c.restarted;
    f.t.app().services.restart = &restart;
    // A copy, because the cases are constant and each look takes an answer off the front.
    std::deque<DictationHold> holds(c.holds.begin(), c.holds.end());
    StartupHooks hooks;
    hooks.before_quit.push_back([&](App&) { order.push_back("restore clipboard"); });
    hooks.hold_dictations = [&](App&) {
      order.push_back("look");
      const DictationHold hold = holds.front();
      // The last answer stays in the queue, so further looks repeat it and front() never meets an
      // empty queue.
      if (holds.size() > 1) holds.pop_front();
      return hold;
    };
    hooks.release_dictations = [&](App&) { order.push_back("release"); };
    std::optional<Status> answered;
    restart_after_dictation(f.t.app(), &hooks, [&](Status restarted) { answered = restarted; });
    // One round moves the clock by one poll interval and then runs what was queued for the main
    // thread. The longest case needs four looks, so ten rounds are ample, and a restart that never
    // answers fails the test instead of hanging it.
    for (int i = 0; i < 10 && !answered; ++i) {
      runtime.advance(kRestartWaitPoll);
      f.main_thread.run_all();
    }
    ASSERT_TRUE(answered) << c.what;
    EXPECT_EQ(answered->has_value(), c.restarted.has_value()) << c.what;
    EXPECT_EQ(order, c.order) << c.what;
    f.main_thread.run_all();
    std::size_t waits = 0;
    for (const auto& [name, payload] : f.shell.events) {
      // Other events may be sent too; the count is for the waiting message alone. The second case
      // finds a dictation in flight twice and must still send it once.
      if (name != kRestartWaitEvent) continue;
      ++waits;
      EXPECT_EQ(payload, nlohmann::json(std::string(kRestartWaitText)).dump()) << c.what;
    }
    EXPECT_EQ(waits, c.told ? 1u : 0u) << c.what << ": the page is told once, only while a dictation is in flight";
  }
}

TEST(Startup, SetupOrderModelCheckHudLogLineThenHotkey) {
  StartupFixture f;
  StartupHooks hooks;
  std::vector<std::string> order;
  hooks.spawn_model_check = [&](App&) { order.push_back("model check"); };
  hooks.register_hotkey = [&](App& app) {
    // The log is read inside the hook, so the answer shows what it held when the hotkey was
    // registered and not after setup had finished.
    order.push_back(
        "hotkey, log has start line: " +
        std::string(f.t.log_text().find("--- Brindlex started (Linux) ---") != std::string::npos ? "yes" : "no"));
    (void)app;
  };
  ASSERT_TRUE(setup_hook(f.t.app(), hooks));
  EXPECT_EQ(order, (std::vector<std::string>{"model check", "hotkey, log has start line: yes"}));
  EXPECT_TRUE(f.shell.windows["hud"].click_through);
  EXPECT_FALSE(f.shell.windows["hud"].visible);
  const std::string log = f.t.log_text();
  // The first and the last match are at the same place, so the start line was written exactly
  // once.
  EXPECT_EQ(log.find("--- Brindlex started (Linux) ---"), log.rfind("--- Brindlex started (Linux) ---"));
}

TEST(Startup, MissingHudIsReportedAndStartupGoesOn) {
  StartupFixture f;
  f.shell.windows.erase("hud");
  // The model check hook is left unset here, and setup has to succeed without it.
  StartupHooks hooks;
  bool hotkey = false;
  hooks.register_hotkey = [&](App&) { hotkey = true; };
  ASSERT_TRUE(setup_hook(f.t.app(), hooks));
  EXPECT_TRUE(hotkey);
  f.main_thread.run_all();
  const std::string log = f.t.log_text();
  const auto error_at = log.find("ERROR: Could not find the listening HUD window.");
  const auto start_at = log.find("--- Brindlex started (Linux) ---");
  ASSERT_NE(error_at, std::string::npos);
  // The window is looked for before the start line is written, so its error comes first in the
  // log.
  EXPECT_LT(error_at, start_at);
  ASSERT_EQ(f.shell.events.size(), 1u);
  // The payload is JSON text, which is why the message carries its own quotes.
  EXPECT_EQ(f.shell.events[0],
            (std::pair<std::string, std::string>{"recording-error", "\"Could not find the listening HUD window.\""}));
}

// A save killed midway in an earlier run left its temporary file; the start removes it and leaves
// the saved file alone.
TEST(Startup, SetupRemovesTemporaryFilesLeftByKilledSaves) {
  StartupFixture f;
  // The name is the saved file's name with a leading dot and a ".tmp-" ending, the form that setup
  // has to recognise as a leftover.
  const std::string stale = ".templates.json.tmp-999999-abcdef";
  testing::write_file(f.t.file(stale), "left by a killed save");
  testing::write_file(f.t.file("templates.json"), "[]");
  StartupHooks hooks;
  ASSERT_TRUE(setup_hook(f.t.app(), hooks));
  EXPECT_FALSE(std::filesystem::exists(f.t.file(stale)));
  EXPECT_EQ(testing::read_file(f.t.file("templates.json")), "[]");
}

}  // namespace
}  // namespace brindlex
