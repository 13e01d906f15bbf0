#include "app_core/startup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/shell_test_app.h"

namespace brindlex {
namespace {

using testing::ShellTestApp;

struct StartupFixture : ShellTestApp {
  StartupFixture() { shell.primary = platform::MonitorInfo{0, 0, 1920, 1080, 1}; }
};

TEST(Startup, CloseOfTheMainWindowHidesIt) {
  StartupFixture f;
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
  on_tray_menu(f.t.app(), "open");
  EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  EXPECT_TRUE(f.shell.windows["main"].visible);
  EXPECT_TRUE(f.shell.windows["main"].focused);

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
  on_tray_menu(f.t.app(), "brindlex-title", &hooks);
  on_tray_menu(f.t.app(), "Quit", &hooks);
  EXPECT_FALSE(f.shell.exit_code);
  EXPECT_TRUE(order.empty());
  on_tray_menu(f.t.app(), "quit", &hooks);
  EXPECT_EQ(f.shell.exit_code, 0);
  EXPECT_EQ(order, std::vector<std::string>{"restore clipboard"});
}

TEST(Startup, SetupOrderModelCheckHudLogLineThenHotkey) {
  StartupFixture f;
  StartupHooks hooks;
  std::vector<std::string> order;
  hooks.spawn_model_check = [&](App&) { order.push_back("model check"); };
  hooks.register_hotkey = [&](App& app) {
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
  EXPECT_EQ(log.find("--- Brindlex started (Linux) ---"), log.rfind("--- Brindlex started (Linux) ---"));
}

TEST(Startup, MissingHudIsReportedAndStartupGoesOn) {
  StartupFixture f;
  f.shell.windows.erase("hud");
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
  EXPECT_LT(error_at, start_at);
  ASSERT_EQ(f.shell.events.size(), 1u);
  EXPECT_EQ(f.shell.events[0],
            (std::pair<std::string, std::string>{"recording-error", "\"Could not find the listening HUD window.\""}));
}

// A save killed midway in an earlier run left its temporary file; the start removes it and leaves
// the saved file alone.
TEST(Startup, SetupRemovesTemporaryFilesLeftByKilledSaves) {
  StartupFixture f;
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
