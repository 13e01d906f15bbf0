/*
 * Exercises the dictation hotkey from registration to the finished recording, with fakes for the
 * keyboard, audio, clock, main thread and window shell. A key edge goes from the fake service
 * through the edge handler into a channel, and a coordinator thread reads it and starts or
 * finishes a recording. The release and the time limit both try to claim the current session, and
 * only the one that succeeds runs the pipeline. Since the coordinator has its own thread, the
 * fixture's press and release helpers wait on log text, timer counts and pipeline runs before a
 * test looks at the result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app_core/setting_keys.h"
#include "app_core/settings_store.h"
#include "dictation/hotkey_coordinator.h"
#include "dictation/hotkey_spec.h"
#include "dictation/key_edge_channel.h"
#include "support/fake_audio_capture.h"
#include "support/fake_hotkey_service.h"
#include "support/test_app.h"
#include "support/wait_until.h"
#include "unit/dictation/hotkey/session_doubles.h"

namespace brindlex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr std::uint8_t kCtrl = platform::modifier_bit(Modifier::Control);
constexpr std::uint8_t kShift = platform::modifier_bit(Modifier::Shift);
constexpr std::uint8_t kAlt = platform::modifier_bit(Modifier::Alt);
const Shortcut kCtrlShiftSpace{kCtrl | kShift, "Space"};
const Shortcut kCtrlAltSpace{kCtrl | kAlt, "Space"};
const Shortcut kCtrlShiftK{kCtrl | kShift, "KeyK"};

constexpr std::string_view kClaimedLine = "finish_recording: session already claimed, ignoring";
constexpr std::string_view kStartingLine = "finish_recording: starting pipeline";

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HotkeySession : public ::testing::Test {
 protected:
  // The services must be in place before a test calls startup, which registers through them and
  // may start the coordinator thread. The pipeline starter is replaced here as well, so no real
  // transcription runs.
  void SetUp() override {
    App& a = app();
    a.services.hotkeys = &hotkeys;
    a.services.audio = &audio;
    a.services.runtime = &runtime;
    a.services.main_thread = &main;
    a.services.shell = &shell;
    audio.first_block_f32 = std::vector<float>(960, 0.25f);
    set_hotkey_pipeline_starter(a, [this](App& running) {
      // Stands in for the pipeline: takes the recording out, as its run would.
      std::lock_guard lock(dictation_state(running).recorder_mutex);
      // Dropping the stream makes the next press open a new one. The counter goes up last, so a
      // waiter that sees the new count knows the stream is already gone.
      dictation_state(running).recorder.stream.reset();
      ++pipeline_runs;
    });
  }

  // The fakes die with the fixture while the coordinator may still be using them, so the test
  // waits for that thread to end. Where startup never started a coordinator, the wait is satisfied
  // at once.
  void TearDown() override {
    hotkeys.drop_handler();  // closes the channel: the coordinator thread ends
    EXPECT_TRUE(testing::wait_until("the coordinator to stop", [&] { return !hotkey_coordinator_running(app()); }));
  }

  App& app() { return t.app(); }
  std::string log() const { return t.log_text(); }
  bool log_has(std::string_view line) const { return log().find(line) != std::string::npos; }

  // Waits until the coordinator has handled everything sent so far: a Down is handled once the
  // session number or the log moved on.
  void press() {
    // Both counts must be taken before the key goes down, or the coordinator could act first and
    // the waits would have no earlier state to compare with.
    const std::size_t lines_before = count_of(log(), "\n");
    const std::size_t timers_before = runtime.pending();
    hotkeys.press(kCtrlShiftSpace);
    ASSERT_TRUE(testing::wait_until("the coordinator to handle the Down", [&] {
      const std::string l = log();
      // Two new lines are expected, the Down line and its outcome. Comparing last positions ties
      // the outcome to this press and not to an earlier one in the same log.
      return count_of(l, "\n") >= lines_before + 2 && (l.rfind("recording started") > l.rfind("shortcut fired: Down") ||
                                                       l.rfind("ERROR: ") > l.rfind("shortcut fired: Down"));
    }));
    // The coordinator arms the recording limit just after it logs the start: wait for that too,
    // or a test that moves the clock at once could move it past a limit not yet set.
    const std::string l = log();
    // A refused press arms no limit, so the timer wait must be skipped for it. rfind answers npos,
    // the largest value, when the text is absent; without the second test, a refusal before any
    // recording had started would look like a start and the wait would fail.
    if (l.rfind("recording started") > l.rfind("shortcut fired: Down") &&
        l.rfind("recording started") != std::string::npos) {
      ASSERT_TRUE(
          testing::wait_until("the recording limit to be armed", [&] { return runtime.pending() > timers_before; }));
    }
  }
  // The coordinator logs a start before it runs the pipeline: an Up is handled once its line is
  // logged and every start logged so far has run.
  void release() {
    // An Up ends in one of two lines: the session was already claimed, or the pipeline is
    // starting. Counting both lets this helper serve either outcome, and the caller then checks
    // which one it was.
    const std::size_t finishes = count_of(log(), kClaimedLine) + count_of(log(), kStartingLine);
    hotkeys.release(kCtrlShiftSpace);
    ASSERT_TRUE(testing::wait_until("the coordinator to finish the recording", [&] {
      const std::string l = log();
      // The run count is compared with every start in the log, so starts made by the time limit
      // are included. After one limit finish and a late release, one start and one run satisfy it.
      return count_of(l, kClaimedLine) + count_of(l, kStartingLine) > finishes &&
             static_cast<std::size_t>(pipeline_runs.load()) >= count_of(l, kStartingLine);
    }));
  }

  // Events sent from other threads wait in the main-thread queue, so it must be run before the
  // shell is read. Some tests call this only to empty the queue.
  std::vector<std::pair<std::string, std::string>> events() {
    main.run_all();
    return shell.events();
  }

  testing::TestApp t;
  testing::FakeHotkeyService hotkeys;
  testing::FakeAudioCapture audio;
  testing::ManualRuntime runtime;
  testing::QueuedMainThread main;
  testing::EventShell shell;
  // Atomic because the starter may run on the coordinator thread while the test thread polls the
  // count.
  std::atomic<int> pipeline_runs{0};
};

TEST_F(HotkeySession, StartupRegistersTheFirstBuiltinAndStartsTheCoordinator) {
  register_startup_hotkey_and_coordinator(app());
  // Startup clears earlier registrations once, so the list checked next holds exactly what this
  // startup registered.
  EXPECT_EQ(hotkeys.unregister_all_calls(), 1);
  EXPECT_EQ(hotkeys.registered(), std::vector<Shortcut>{kCtrlShiftSpace});
  EXPECT_TRUE(log_has("shortcut registered: Ctrl+Shift+Space"));
  EXPECT_EQ(get_active_hotkey(app()), "Ctrl+Shift+Space");
  EXPECT_EQ(registered_shortcut(app()), kCtrlShiftSpace);
  EXPECT_TRUE(hotkey_coordinator_running(app()));
}

TEST_F(HotkeySession, StartupFallsBackWhenTheFirstBuiltinIsTaken) {
  hotkeys.take(kCtrlShiftSpace);
  register_startup_hotkey_and_coordinator(app());
  const std::string l = log();
  // The service's own reason is quoted in parentheses, which tells a taken combination from a
  // missing display. The positions are compared afterwards, because the refusal must be logged
  // before the fallback succeeds.
  const auto unavailable = l.find(
      "Ctrl+Shift+Space unavailable (the key combination is already grabbed by another application); "
      "trying the next");
  const auto registered = l.find("shortcut registered: Ctrl+Alt+Space");
  ASSERT_NE(unavailable, std::string::npos) << l;
  ASSERT_NE(registered, std::string::npos) << l;
  EXPECT_LT(unavailable, registered);
  EXPECT_EQ(get_active_hotkey(app()), "Ctrl+Alt+Space");
  EXPECT_EQ(registered_shortcut(app()), kCtrlAltSpace);
}

TEST_F(HotkeySession, StartupPrefersTheSavedHotkey) {
  ASSERT_TRUE(set_setting(app(), setting_keys::windows_hotkey_spec, "Ctrl+Shift+KeyK"));
  register_startup_hotkey_and_coordinator(app());
  EXPECT_TRUE(log_has("saved hotkey registered: Ctrl+Shift+KeyK"));
  // The line for a saved hotkey reads "saved hotkey registered", so this text would appear only if
  // a built-in had been registered.
  EXPECT_FALSE(log_has("shortcut registered:"));
  EXPECT_EQ(get_active_hotkey(app()), "Ctrl+Shift+K");
  EXPECT_EQ(hotkeys.registered(), std::vector<Shortcut>{kCtrlShiftK});
}

TEST_F(HotkeySession, StartupSkipsAnUnparsableSavedHotkeySilently) {
  // The key name is case-sensitive, so "space" does not parse. The built-in registered instead is
  // the same physical combination, and only the log wording shows that it came from the built-in
  // list.
  ASSERT_TRUE(set_setting(app(), setting_keys::windows_hotkey_spec, "ctrl+shift+space"));
  register_startup_hotkey_and_coordinator(app());
  EXPECT_FALSE(log_has("saved hotkey"));
  EXPECT_TRUE(log_has("shortcut registered: Ctrl+Shift+Space"));
}

TEST_F(HotkeySession, StartupFallsBackFromATakenSavedHotkey) {
  ASSERT_TRUE(set_setting(app(), setting_keys::windows_hotkey_spec, "Ctrl+Shift+KeyK"));
  // The combination is made unavailable after it is saved, so the text parses and only the
  // registration fails. Unlike an unparsable value, this is logged before the built-ins are tried.
  hotkeys.take(kCtrlShiftK);
  register_startup_hotkey_and_coordinator(app());
  EXPECT_TRUE(log_has("saved hotkey Ctrl+Shift+KeyK is taken; falling back"));
  EXPECT_TRUE(log_has("shortcut registered: Ctrl+Shift+Space"));
}

TEST_F(HotkeySession, AllBuiltinsTakenReportsOnceAndALaterSetHotkeyStillWorks) {
  for (const auto& b : builtin_hotkeys()) hotkeys.take(b.shortcut);
  register_startup_hotkey_and_coordinator(app());
  EXPECT_EQ(count_of(log(),
                     "ERROR: Every built-in shortcut is already in use by another app. Please close "
                     "whatever is using Ctrl+Shift+Space or Ctrl+Alt+Space and reopen Brindlex."),
            1u);
  // Each of the four built-ins logs its own refusal, while the user gets a single error and a
  // single event. The error names only the first two combinations.
  EXPECT_EQ(count_of(log(), "unavailable ("), 4u);
  EXPECT_FALSE(hotkey_coordinator_running(app()));
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "recording-error");

  // The coordinator starts with the first hotkey that does register.
  auto shown = set_hotkey(app(), "Ctrl+Shift+KeyK");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_TRUE(hotkey_coordinator_running(app()));
  // The press() helper sends Ctrl+Shift+Space, which is not registered here, so this test sends
  // its own key and waits on the session number.
  hotkeys.press(kCtrlShiftK);
  ASSERT_TRUE(testing::wait_until("the first recording to start",
                                  [&] { return recording_session(dictation_state(app())) == 1; }));
  hotkeys.release(kCtrlShiftK);
  ASSERT_TRUE(testing::wait_until("the pipeline to run", [&] { return pipeline_runs.load() == 1; }));
  EXPECT_FALSE(log_has("FATAL: coordinator channel dead"));
}

TEST_F(HotkeySession, SetHotkeyReplacesStoresAndAnswersTheDisplayForm) {
  register_startup_hotkey_and_coordinator(app());
  auto shown = set_hotkey(app(), "Ctrl+Shift+KeyK");
  ASSERT_TRUE(shown) << shown.error();
  // One hotkey appears in three forms: the setting keeps the typed text with KeyK, the answer and
  // the active hotkey show K, and the service holds the parsed shortcut.
  EXPECT_EQ(*shown, "Ctrl+Shift+K");
  EXPECT_EQ(hotkeys.registered(), std::vector<Shortcut>{kCtrlShiftK});  // old one removed
  EXPECT_EQ(get_setting(app(), setting_keys::windows_hotkey_spec).value(), "Ctrl+Shift+KeyK");
  EXPECT_TRUE(log_has("hotkey changed to Ctrl+Shift+KeyK"));
  EXPECT_EQ(get_active_hotkey(app()), "Ctrl+Shift+K");
  EXPECT_EQ(registered_shortcut(app()), kCtrlShiftK);
}

TEST_F(HotkeySession, SetHotkeyRefusals) {
  register_startup_hotkey_and_coordinator(app());
  struct Case {
    std::string spec;
    std::string message;
  };
  const Case cases[] = {
      {"ctrl+shift+space", "Unrecognised key: space"},
      {"Ctrl+Shift", "Pick a main key, not just modifiers."},
      {"KeyA", "Add at least one of Ctrl, Alt or Shift."},
      // Already in force, in any order of its modifiers: nothing to change, and nobody else holds it.
      {"Ctrl+Shift+Space", "Ctrl+Shift+Space is already your dictation shortcut — nothing changed."},
      {"Shift+Ctrl+Space", "Ctrl+Shift+Space is already your dictation shortcut — nothing changed."},
      {"Ctrl+F25",
       "That shortcut is already used by another app — try another. (the key F25 cannot be used for a "
       "global shortcut)"},
  };
  // The refusals come from different stages: the first three fail in parsing, the next two match
  // the shortcut in force, and F25 parses but is turned down at registration. The checks after the
  // loop show that none of them disturbed the old shortcut or stored a setting.
  for (const Case& c : cases) {
    auto r = set_hotkey(app(), c.spec);
    ASSERT_FALSE(r) << c.spec;
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_EQ(hotkeys.registered(), std::vector<Shortcut>{kCtrlShiftSpace});
  EXPECT_EQ(get_active_hotkey(app()), "Ctrl+Shift+Space");
  // The outer value() unwraps the result of the read, and what remains is an optional that is
  // empty because nothing was saved.
  EXPECT_FALSE(get_setting(app(), setting_keys::windows_hotkey_spec).value());
  EXPECT_FALSE(log_has("hotkey changed"));
}

TEST_F(HotkeySession, PressThenReleaseStartsThePipelineOnce) {
  register_startup_hotkey_and_coordinator(app());
  press();
  EXPECT_EQ(recording_session(dictation_state(app())), 1u);
  // A started session stays unclaimed while it records; the release claims it, and that claim is
  // what allows the pipeline to start.
  EXPECT_FALSE(session_claimed(dictation_state(app())));
  release();
  EXPECT_TRUE(session_claimed(dictation_state(app())));
  EXPECT_EQ(pipeline_runs.load(), 1);
  const std::string l = log();
  EXPECT_LT(l.find("shortcut fired: Down"), l.find("recording started"));
  EXPECT_LT(l.find("recording started"), l.find("shortcut fired: Up"));
  EXPECT_LT(l.find("shortcut fired: Up"), l.find(kStartingLine));
}

TEST_F(HotkeySession, ReleaseWithoutPressOnlyLogs) {
  register_startup_hotkey_and_coordinator(app());
  // Before any press the session number is 0 and counts as claimed, so the Up finds nothing to
  // finish.
  release();
  EXPECT_TRUE(log_has(kClaimedLine));
  EXPECT_EQ(pipeline_runs.load(), 0);
  EXPECT_EQ(recording_session(dictation_state(app())), 0u);
}

TEST_F(HotkeySession, PressWhilePipelineBusyIsRefusedAndItsReleaseOnlyLogs) {
  register_startup_hotkey_and_coordinator(app());
  // Holding the pipeline lock imitates a run in progress. The refused press must not start a
  // session: the number stays 0 and claimed, which is why the following Up only logs.
  ASSERT_TRUE(dictation_state(app()).pipeline_lock.try_acquire());
  press();
  EXPECT_TRUE(log_has("ERROR: Brindlex is still processing the previous recording."));
  EXPECT_FALSE(log_has("recording FAILED to start"));
  EXPECT_EQ(recording_session(dictation_state(app())), 0u);
  EXPECT_TRUE(session_claimed(dictation_state(app())));
  release();
  EXPECT_TRUE(log_has(kClaimedLine));
  EXPECT_EQ(pipeline_runs.load(), 0);
  dictation_state(app()).pipeline_lock.release();
  auto ev = events();
  ASSERT_FALSE(ev.empty());
  // The page shows the refusal beside the run that goes on, without ending that run there.
  EXPECT_EQ(ev.back(), (std::pair<std::string, std::string>{
                           "recording-notice", "\"Brindlex is still processing the previous recording.\""}));
}

// A press refused while a dictation is still being processed must not hide that run's HUD nor
// end the run on the page; other refusals hide it as before.
TEST_F(HotkeySession, APressRefusedWhileADictationIsPendingLeavesItsHudShowing) {
  register_startup_hotkey_and_coordinator(app());
  press();
  release();
  ASSERT_EQ(pipeline_runs.load(), 1);
  ASSERT_TRUE(dictation_state(app()).pipeline_lock.try_acquire());  // the run is still being transcribed
  // Drains the window calls left by the first dictation, so the size taken next marks where the
  // refused press begins. A "hide hud" from earlier work would otherwise be counted against it.
  events();
  const std::size_t calls_before = shell.window_calls().size();
  press();
  events();
  const auto calls = shell.window_calls();
  EXPECT_EQ(std::count(calls.begin() + calls_before, calls.end(), "hide hud"), 0);
  EXPECT_TRUE(log_has("ERROR: Brindlex is still processing the previous recording."));
  release();
  dictation_state(app()).pipeline_lock.release();

  // With the lock free and no audio device, the next press fails for a reason unrelated to a
  // pending run, so the HUD has to be hidden.
  audio.device.reset();
  press();
  events();
  const auto later = shell.window_calls();
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(later.back(), "hide hud");
}

TEST_F(HotkeySession, WithoutADisplayStartupSaysShortcutsNeedOne) {
  const std::string reason = "global shortcuts need an X11 display, and DISPLAY is not set";
  // An unavailable service differs from a taken key: startup reports the reason once and logs no
  // refusal for each built-in, as trying another combination could not help.
  hotkeys.make_unavailable(reason);
  register_startup_hotkey_and_coordinator(app());
  EXPECT_TRUE(log_has("global shortcuts unavailable: " + reason));
  EXPECT_EQ(count_of(log(), "ERROR: Could not register a dictation shortcut: " + reason + "."), 1u);
  EXPECT_FALSE(log_has("already in use"));
  EXPECT_FALSE(log_has("unavailable ("));
  EXPECT_FALSE(hotkey_coordinator_running(app()));
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], (std::pair<std::string, std::string>{
                       "recording-error", "\"Could not register a dictation shortcut: " + reason + ".\""}));

  auto changed = set_hotkey(app(), "Ctrl+Shift+KeyK");
  ASSERT_FALSE(changed);
  // A later attempt gives the service's reason too, instead of blaming another app for holding the
  // combination.
  EXPECT_EQ(changed.error(), "Could not register that shortcut: " + reason + ".");
}

TEST_F(HotkeySession, LimitWarnsThenFinishesOnceAndTheLateReleaseOnlyLogs) {
  register_startup_hotkey_and_coordinator(app());
  press();
  // The warning falls due at 270 s and the finish at 300 s, each approached to the last
  // millisecond: 269,999 + 1 ms, then 29,999 + 1 ms. Due timers run inside advance(), so the
  // counts can be read without waiting.
  runtime.advance(269'999ms);
  // Both finish lines begin with this text, so zero rules out a started pipeline as well as a
  // refused claim.
  EXPECT_EQ(count_of(log(), "finish_recording"), 0u);
  runtime.advance(1ms);
  auto ev = events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), (std::pair<std::string, std::string>{"recording-ending", "30"}));
  runtime.advance(29'999ms);
  EXPECT_EQ(pipeline_runs.load(), 0);
  runtime.advance(1ms);
  EXPECT_EQ(pipeline_runs.load(), 1);
  EXPECT_EQ(count_of(log(), kStartingLine), 1u);
  // The key is still down when the limit finishes the recording, so its Up arrives at a claimed
  // session and must not run the pipeline again.
  release();
  EXPECT_EQ(count_of(log(), kClaimedLine), 1u);
  EXPECT_EQ(pipeline_runs.load(), 1);
}

TEST_F(HotkeySession, ReleaseDuringTheWarningFinishesAndTheLimitEndsQuietly) {
  register_startup_hotkey_and_coordinator(app());
  press();
  // 280 s lies between the warning at 270 s and the limit at 300 s, so the limit is still pending
  // when the key comes up.
  runtime.advance(280s);
  release();
  EXPECT_EQ(pipeline_runs.load(), 1);
  runtime.advance(30s);
  EXPECT_EQ(pipeline_runs.load(), 1);
  // The limit passes at 300 s of the 310 s reached here. Losing the claim is silent for the limit,
  // whereas a late Up writes the claimed line.
  EXPECT_EQ(count_of(log(), kClaimedLine), 0u);
  EXPECT_EQ(runtime.pending(), 0u);
}

TEST_F(HotkeySession, AnOldLimitNeverFinishesTheNextSession) {
  register_startup_hotkey_and_coordinator(app());
  press();
  release();
  // Session 1 starts at 0 s and session 2 at 100 s, so their warnings belong at 270 s and 370 s
  // and their finishes at 300 s and 400 s. A timer that acted on the current session instead of
  // its own would stop session 2 after 200 s.
  runtime.advance(100s);
  press();  // session 2, its limit falls due at 370 s
  EXPECT_EQ(recording_session(dictation_state(app())), 2u);
  runtime.advance(200s);  // 300 s: session 1's limit passes
  EXPECT_EQ(pipeline_runs.load(), 1);
  EXPECT_FALSE(session_claimed(dictation_state(app())));
  int endings = 0;
  // The comparison binds tighter than +=, so each event adds 1 if it is a warning and 0 if not.
  for (const auto& e : events()) endings += e.first == "recording-ending";
  EXPECT_EQ(endings, 0);
  runtime.advance(100s);  // 400 s: session 2's limit finishes it
  EXPECT_EQ(pipeline_runs.load(), 2);
}

TEST_F(HotkeySession, PressWhileRecordingFromThePageStartsASessionOnTheSameStream) {
  register_startup_hotkey_and_coordinator(app());
  press();
  // The second press adds its own limit beside the first one, which is the rise in pending timers
  // that the helper waits for. The single release then finishes session 2, so the pipeline runs
  // once for both presses.
  press();  // no release between: the open stream is kept
  EXPECT_EQ(audio.streams_built(), 1);
  EXPECT_EQ(recording_session(dictation_state(app())), 2u);
  release();
  EXPECT_EQ(pipeline_runs.load(), 1);
}

TEST(HotkeySessionWord, ClaimIsForOneSessionOnly) {
  DictationState state;
  EXPECT_EQ(recording_session(state), 0u);
  // A fresh state is session 0 already claimed, so a finisher that comes before any start cannot
  // win.
  EXPECT_TRUE(session_claimed(state));
  EXPECT_FALSE(claim_current_hotkey_session(state));
  EXPECT_EQ(start_hotkey_session(state), 1u);
  EXPECT_FALSE(session_claimed(state));
  // A claim needs the current number as well as an unclaimed session: 0 fails because session 1 is
  // current, and 1 succeeds once only.
  EXPECT_FALSE(claim_hotkey_session(state, 0));
  EXPECT_TRUE(claim_hotkey_session(state, 1));
  EXPECT_FALSE(claim_hotkey_session(state, 1));
  EXPECT_FALSE(claim_current_hotkey_session(state));
  EXPECT_EQ(start_hotkey_session(state), 2u);
  EXPECT_FALSE(claim_hotkey_session(state, 1));  // a stale finisher cannot take session 2
  EXPECT_TRUE(claim_current_hotkey_session(state));
  EXPECT_EQ(recording_session(state), 2u);
}

TEST(HotkeySessionWord, ConcurrentFinishersClaimOnce) {
  // A race between two claims may show only now and then, so it is repeated 200 times, each with a
  // fresh state and therefore an unclaimed session 1.
  for (int round = 0; round < 200; ++round) {
    DictationState state;
    const std::uint64_t n = start_hotkey_session(state);
    std::atomic<int> winners{0};
    // Each claim adds 1 when it succeeds and 0 when it fails, so a total of 1 means exactly one
    // winner, whichever thread it was. Both threads are joined before the state they refer to goes
    // out of scope.
    std::thread a([&] { winners += claim_current_hotkey_session(state); });
    std::thread b([&] { winners += claim_hotkey_session(state, n); });
    a.join();
    b.join();
    ASSERT_EQ(winners.load(), 1);
  }
}

TEST(HotkeyEdgeHandler, LogsAndSendsEachEdge) {
  testing::TestApp t;
  auto [sender, receiver] = make_key_edge_channel();
  // The handler takes over the sender and is called directly, with no coordinator. Both edges are
  // queued before the first receive, so their order is checked too.
  auto handler = hotkey_edge_handler(t.app(), std::move(sender));
  handler(kCtrlShiftSpace, platform::HotkeyState::Pressed);
  handler(kCtrlShiftSpace, platform::HotkeyState::Released);
  EXPECT_EQ(receiver.receive(), KeyEdge::Down);
  EXPECT_EQ(receiver.receive(), KeyEdge::Up);
  const std::string l = t.log_text();
  EXPECT_LT(l.find("shortcut fired: Down"), l.find("shortcut fired: Up"));
}

TEST(HotkeyEdgeHandler, ADeadChannelIsLogged) {
  testing::TestApp t;
  auto [sender, receiver] = make_key_edge_channel();
  auto handler = hotkey_edge_handler(t.app(), std::move(sender));
  { auto gone = std::move(receiver); }
  // The receiver was moved into an inner block and destroyed at its end, which closed the channel.
  // The edge is still logged first, and the failed send adds a second line instead of throwing.
  handler(kCtrlShiftSpace, platform::HotkeyState::Pressed);
  EXPECT_THAT(t.log_text(), HasSubstr("shortcut fired: Down"));
  EXPECT_THAT(t.log_text(), HasSubstr("FATAL: coordinator channel dead: sending on a closed channel"));
}

TEST(KeyEdgeChannel, EndsWhenTheSenderIsGoneAfterTheQueuedEdges) {
  auto [sender, receiver] = make_key_edge_channel();
  ASSERT_TRUE(sender.send(KeyEdge::Down));
  { auto gone = std::move(sender); }
  // Closing the sender does not discard what is queued: the Down is delivered first, and only then
  // does the empty result report the end. That empty result is how a reader learns to stop.
  EXPECT_EQ(receiver.receive(), KeyEdge::Down);
  EXPECT_EQ(receiver.receive(), std::nullopt);
  EXPECT_EQ(key_edge_name(KeyEdge::Down), "Down");
  EXPECT_EQ(key_edge_name(KeyEdge::Up), "Up");
  // The numeric values are pinned as well as the names, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(KeyEdge::Down), 0);
  EXPECT_EQ(static_cast<int>(KeyEdge::Up), 1);
}

}  // namespace
}  // namespace brindlex
