/*
 * Checks how statuses, errors and notices reach the log, the pages and the desktop. The log line
 * and the hiding of the HUD on the main thread happen at once, while events and desktop
 * notifications wait in the main thread's queue until run_all(). The fake shell keeps events,
 * notifications and a combined timeline, which the tests compare in full to catch duplicates and
 * wrong order. An application without a shell or queue must still log.
 */
#include "app_core/status_events.h"

#include "app_core/hud_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/shell_test_app.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using testing::ShellTestApp;
using testing::TestApp;

TEST(StatusEvents, StatusGoesToEveryWindowThroughTheMainThreadQueue) {
  ShellTestApp f;
  emit_recording_status(f.t.app(), "recording…");
  EXPECT_TRUE(f.shell.events.empty()) << "sent from the main thread's queue";
  f.main_thread.run_all();
  ASSERT_EQ(f.shell.events.size(), 1u);
  EXPECT_EQ(f.shell.events[0].first, "recording-status");
  EXPECT_EQ(f.shell.events[0].second, "\"recording…\"");
}

TEST(StatusEvents, HudJobsAndEventsFromATaskKeepTheirOrder) {
  ShellTestApp f;
  f.shell.primary = platform::MonitorInfo{0, 0, 1920, 1080, 1};
  // Off the main thread the hide is queued like the events. Done directly, it would come before
  // "transcribing…" in the timeline, which records window calls and events in one list.
  std::thread task([&] {
    emit_recording_status(f.t.app(), "transcribing…");
    set_hud_visible(f.t.app(), false);
    emit_recording_status(f.t.app(), "done");
  });
  // All three jobs are queued once the task has ended, so run_all() handles them in a single pass.
  task.join();
  f.main_thread.run_all();
  EXPECT_EQ(f.shell.timeline, (std::vector<std::string>{"event recording-status \"transcribing…\"", "hide hud",
                                                        "event recording-status \"done\""}));
}

TEST(StatusEvents, ReportErrorLogsHidesAndSendsTheMessageOnly) {
  ShellTestApp f;
  f.shell.windows["hud"].visible = true;
  const std::string message = "No default microphone was found. Check Microphone permission and try again.";
  report_error(f.t.app(), message);
  // Checked before run_all(): a report made on the main thread hides the HUD directly, while the
  // event still waits in the queue.
  EXPECT_FALSE(f.shell.windows["hud"].visible) << "hidden at once on the main thread";
  f.main_thread.run_all();
  EXPECT_NE(f.t.log_text().find("] ERROR: " + message + "\n"), std::string::npos) << f.t.log_text();
  ASSERT_EQ(f.shell.events.size(), 1u);
  EXPECT_EQ(f.shell.events[0].first, "recording-error");
  EXPECT_EQ(f.shell.events[0].second, "\"" + message + "\"");
}

// A dictation that goes on without something is told so without the page taking it as the run's end.
TEST(StatusEvents, ANoticeKeepsTheHudAndIsNotARecordingError) {
  ShellTestApp f;
  f.shell.windows["hud"].visible = true;
  const std::string message = "Could not read snippets: denied \u2014 this dictation goes on without snippets.json.";
  report_notice(f.t.app(), message);
  f.main_thread.run_all();
  EXPECT_TRUE(f.shell.windows["hud"].visible);
  // A notice is logged in the same form as an error. What sets it apart is the event name and the
  // HUD staying visible.
  EXPECT_NE(f.t.log_text().find("] ERROR: " + message + "\n"), std::string::npos) << f.t.log_text();
  ASSERT_EQ(f.shell.events.size(), 1u);
  EXPECT_EQ(f.shell.events[0].first, "recording-notice");
  // The expected payload is built with the JSON library, so the test does not have to spell out
  // how the dash in the message is written.
  EXPECT_EQ(f.shell.events[0].second, nlohmann::json(message).dump());
}

// Only the active main window shows the page's message to the user; otherwise the desktop shows it.
TEST(StatusEvents, ReportErrorNotifiesTheDesktopUnlessTheMainWindowIsActive) {
  // The desktop stays quiet only when the main window is visible, not minimised and focused. Each
  // of the other rows lacks the focus, so being visible is not enough by itself.
  struct Case {
    const char* name;
    bool visible;
    bool minimized;
    bool focused;
    bool notified;
  } cases[] = {
      {"active", true, false, true, false},
      {"shown but covered by another application", true, false, false, true},
      {"hidden in the tray", false, false, false, true},
      {"minimised", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellTestApp f;
    f.shell.windows["main"].visible = c.visible;
    f.shell.windows["main"].minimized = c.minimized;
    f.shell.windows["main"].focused = c.focused;
    report_error(f.t.app(), "No speech was detected.");
    // The variant that leaves the HUD alone has to follow the same rule, hence two events in every
    // row and either two notifications or none.
    report_error_keeping_hud(f.t.app(), "Could not start.");
    EXPECT_TRUE(f.shell.notifications.empty()) << "decided on the main thread";
    f.main_thread.run_all();
    EXPECT_EQ(f.shell.events.size(), 2u) << "the pages get the message either way";
    const std::vector<std::string> both = {"No speech was detected.", "Could not start."};
    EXPECT_EQ(f.shell.notifications, c.notified ? both : std::vector<std::string>());
  }
}

// Every dictation tells the pages that a library file cannot be read; the desktop shows it once per
// version of the file, and again once the file has changed (or was mended and damaged again).
TEST(StatusEvents, AnUnreadableLibraryFileIsNotifiedOncePerVersionOfTheFile) {
  ShellTestApp f;
  const auto snippets = f.t.file("snippets.json");
  // The data folder may not exist yet, so it is created first. The stream is a temporary and is
  // closed before the lambda returns, so the report that follows sees the whole text.
  const auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  // Stands for one dictation that meets the damaged file: it reports, then runs the queue so that
  // the notification is decided before the next one begins.
  const auto dictation = [&](LibraryFile file, const std::string& message) {
    report_unreadable_library_file(f.t.app(), file, message);
    f.main_thread.run_all();
  };
  write(snippets, "[{");
  dictation(LibraryFile::snippets, "snippets, first damage");
  dictation(LibraryFile::snippets, "snippets, first damage");
  // This file was never written. Being missing counts as a state that is notified once, and it is
  // remembered apart from the snippets file.
  dictation(LibraryFile::templates, "templates missing");  // a file of its own
  dictation(LibraryFile::templates, "templates missing");
  // The new text differs in length as well as content, 11 bytes against 2.
  write(snippets, "[{\"trigger\"");  // changed, still damaged
  dictation(LibraryFile::snippets, "snippets, second damage");
  dictation(LibraryFile::snippets, "snippets, second damage");
  // Three states are reported twice each: six events, but only the first report of each state
  // becomes a notification.
  EXPECT_EQ(f.shell.events.size(), 6u) << "the pages hear of every dictation";
  EXPECT_EQ(f.shell.notifications,
            (std::vector<std::string>{"snippets, first damage", "templates missing", "snippets, second damage"}));
}

TEST(StatusEvents, EventsWithoutAShellOrQueueAreDropped) {
  TestApp t;
  emit_recording_status(t.app(), "done");
  report_error(t.app(), "Could not start.");
  // With nowhere to send the event, the log still gets the message.
  EXPECT_NE(t.log_text().find("ERROR: Could not start."), std::string::npos);
}

TEST(StatusEvents, EventPayloadsAreJsonData) {
  ShellTestApp f;
  // The payload has to come back unchanged when parsed, with the closing script tag and the U+2028
  // line separator kept as plain data.
  emit_event(f.t.app(), "snippet-near-miss", nlohmann::json{{"heard", "sig nature"}, {"trigger", "</script>\u2028"}});
  // The byte 0xff is not valid UTF-8, and a plain dump() of the JSON library would throw on it. It
  // is expected to arrive as U+FFFD, the bytes EF BF BD, with the text around it intact.
  emit_event(f.t.app(), "recording-result", nlohmann::json(std::string("bad \xff byte")));
  f.main_thread.run_all();
  ASSERT_EQ(f.shell.events.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(f.shell.events[0].second)["trigger"], "</script>\u2028");
  EXPECT_EQ(nlohmann::json::parse(f.shell.events[1].second), "bad \xEF\xBF\xBD byte");
}

TEST(DetailOrFallback, BlankDetailsGiveTheFallback) {
  struct Case {
    std::optional<std::string> detail;
    const char* expected;
  } cases[] = {
      {std::nullopt, "fallback"},
      {std::string(""), "fallback"},
      {std::string("   "), "fallback"},
      {std::string("\u00a0\u2003\t\n"), "fallback"},
      {std::string("  kept as is "), "  kept as is "},
      {std::string("x"), "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail_or_fallback(c.detail, "fallback"), c.expected);
}

}  // namespace
}  // namespace brindlex
