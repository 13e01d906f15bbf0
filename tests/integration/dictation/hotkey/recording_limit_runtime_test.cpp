/*
 * Holds a fake hotkey past a recording limit of milliseconds and checks that the pipeline starter
 * runs exactly once, although the key's release follows later. The press goes through the
 * coordinator on a real AsioRuntime, while hotkeys, audio, shell and main thread are test doubles.
 * Main-thread work stays queued until the test runs it, so the shell's events are counted after
 * that.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictation/hotkey_coordinator.h"
#include "dictation/hotkey_spec.h"
#include "platform/linux/asio_runtime.h"
#include "support/fake_audio_capture.h"
#include "support/fake_hotkey_service.h"
#include "support/test_app.h"
#include "support/wait_until.h"
#include "unit/dictation/hotkey/session_doubles.h"

namespace brindlex {
namespace {

using namespace std::chrono_literals;

// The limit on the real runtime's timers, scaled down: a held hotkey is finished once, and the
// release after it only logs.
TEST(RecordingLimitOnTheRuntime, FinishesAHeldHotkeyOnce) {
  testing::TestApp t;
  testing::FakeHotkeyService hotkeys;
  testing::FakeAudioCapture audio;
  testing::QueuedMainThread main;
  testing::EventShell shell;
  platform::AsioRuntime runtime;
  audio.first_block_f32 = std::vector<float>(960, 0.25f);
  App& app = t.app();
  app.services.hotkeys = &hotkeys;
  app.services.audio = &audio;
  app.services.runtime = &runtime;
  app.services.main_thread = &main;
  app.services.shell = &shell;
  // Atomic because the starter may run on a runtime thread while the test thread polls the count.
  std::atomic<int> runs{0};
  set_hotkey_pipeline_starter(app, [&](App&) { ++runs; });
  set_recording_limit_times(app, {60ms, 60ms});

  register_startup_hotkey_and_coordinator(app);
  const Shortcut hotkey = builtin_hotkeys()[0].shortcut;
  hotkeys.press(hotkey);
  ASSERT_TRUE(testing::wait_until("the recording limit to finish the recording", [&] { return runs.load() == 1; }));
  // More than three 60 ms limits pass here, time enough for a second finish to show.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(runs.load(), 1);
  hotkeys.release(hotkey);
  ASSERT_TRUE(testing::wait_until("the release to be ignored", [&] {
    return t.log_text().find("finish_recording: session already claimed, ignoring") != std::string::npos;
  }));
  EXPECT_EQ(runs.load(), 1);
  main.run_all();
  int endings = 0;
  for (const auto& e : shell.events()) endings += e == std::pair<std::string, std::string>{"recording-ending", "30"};
  EXPECT_EQ(endings, 1);

  // The coordinator has to end before its runtime is shut down.
  hotkeys.drop_handler();
  EXPECT_TRUE(testing::wait_until("the coordinator to stop", [&] { return !hotkey_coordinator_running(app); }));
  runtime.shutdown();
}

}  // namespace
}  // namespace brindlex
