/*
 * Runs startup hotkey registration against a private X server where a second client already holds
 * Ctrl+Shift+Space, and checks that Ctrl+Alt+Space is registered instead. Keys typed through XTest
 * then take one recording from press to release, with a starter that drops the stream and counts
 * the call in place of the pipeline. The server is declared before its clients, so it is destroyed
 * after their connections.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictation/hotkey_coordinator.h"
#include "dictation/hotkey_spec.h"
#include "integration/dictation/hotkey/private_x_server.h"
#include "platform/linux/x11_hotkey_service.h"
#include "support/fake_audio_capture.h"
#include "support/test_app.h"
#include "support/wait_until.h"

namespace brindlex {
namespace {

using ::testing::HasSubstr;

TEST(HotkeyStartup, FallsBackToTheNextBuiltinWhenAnotherClientHoldsTheFirst) {
  testing::PrivateXServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  testing::OtherClient other(server.name());
  ASSERT_TRUE(other.ok());
  // Must come before registration: X refuses a grab of a key and modifier combination that another
  // client holds, while Ctrl+Alt+Space stays free.
  other.grab(testing::kSpace, ControlMask | ShiftMask);

  testing::TestApp t;
  testing::FakeAudioCapture audio;
  audio.first_block_f32 = std::vector<float>(960, 0.25f);
  platform::X11HotkeyService hotkeys(server.name());
  t.app().services.hotkeys = &hotkeys;
  t.app().services.audio = &audio;
  std::atomic<int> finished{0};
  set_hotkey_pipeline_starter(t.app(), [&](App& app) {
    std::lock_guard lock(dictation_state(app).recorder_mutex);
    dictation_state(app).recorder.stream.reset();
    // Counted after the reset, so a count of 1 means the stream is already gone.
    ++finished;
  });

  register_startup_hotkey_and_coordinator(t.app());
  const std::string log = t.log_text();
  EXPECT_THAT(log, HasSubstr("Ctrl+Shift+Space unavailable (the key combination is already grabbed by another "
                             "application); trying the next"));
  EXPECT_THAT(log, HasSubstr("shortcut registered: Ctrl+Alt+Space"));
  EXPECT_EQ(get_active_hotkey(t.app()), "Ctrl+Alt+Space");
  EXPECT_TRUE(hotkey_coordinator_running(t.app()));

  // A real press and release of Ctrl+Alt+Space runs one session end to end.
  other.key(testing::kControlL, true);
  other.key(testing::kAltL, true);
  other.key(testing::kSpace, true);
  // key() returns once the server has processed the event, which says nothing about the service's
  // progress, so the outcome is polled.
  ASSERT_TRUE(testing::wait_until("the press to start a recording",
                                  [&] { return recording_session(dictation_state(t.app())) == 1; }));
  other.key(testing::kSpace, false);
  other.key(testing::kAltL, false);
  other.key(testing::kControlL, false);
  ASSERT_TRUE(testing::wait_until("the release to finish the recording", [&] { return finished.load() == 1; }));
  EXPECT_THAT(t.log_text(), HasSubstr("shortcut fired: Down"));
  EXPECT_THAT(t.log_text(), HasSubstr("shortcut fired: Up"));
  EXPECT_THAT(t.log_text(), HasSubstr("finish_recording: starting pipeline"));

  hotkeys.set_handler(nullptr);  // closes the channel
  EXPECT_TRUE(testing::wait_until("the coordinator to stop", [&] { return !hotkey_coordinator_running(t.app()); }));
}

}  // namespace
}  // namespace brindlex
