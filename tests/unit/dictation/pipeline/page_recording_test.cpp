/*
 * Drives stop_recording against scripted ports to pin two outcomes: a successful run leaves the
 * current hotkey session claimed, and a run without audio returns its error while doing no more on
 * the page than hiding the HUD.
 */
#include "dictation/page_recording.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictation/dictation_state.h"
#include "dictation/hotkey_coordinator.h"
#include "fake_pipeline_ports.h"

namespace brindlex {
namespace {

using testing::FakePipelinePorts;
using testing::FakeTranscriptPasses;

TEST(StopRecording, ClaimsAHeldHotkeySessionSoItsReleaseStartsNoSecondRun) {
  App app;
  app.dictation = std::make_shared<DictationState>();
  FakePipelinePorts ports;
  FakeTranscriptPasses passes;
  ports.transcripts[PipelineProvider::groq] = {std::string("hello")};
  ports.cleanups[PipelineProvider::groq] = {std::string("Hello.")};
  // The session opens before the stop and is asserted unclaimed, so the claimed state checked
  // later can come only from stop_recording.
  const std::uint64_t session = start_hotkey_session(dictation_state(app));
  ASSERT_FALSE(session_claimed(dictation_state(app)));

  auto shown = stop_recording(app, ports, passes);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, "Hello.");
  EXPECT_TRUE(session_claimed(dictation_state(app)));
  // The release that follows finds nothing to finish.
  EXPECT_FALSE(claim_current_hotkey_session(dictation_state(app)));
  EXPECT_FALSE(claim_hotkey_session(dictation_state(app), session));
}

TEST(StopRecording, WithoutARecordingAnswersTheNoAudioMessageAndEmitsNothing) {
  App app;
  app.dictation = std::make_shared<DictationState>();
  FakePipelinePorts ports;
  FakeTranscriptPasses passes;
  ports.wav = fail("No audio was captured. Try recording for a little longer.");
  auto shown = stop_recording(app, ports, passes);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "No audio was captured. Try recording for a little longer.");
  // The caller already gets the message as the return value, so sending a recording-error event as
  // well would report it twice. A hidden HUD is still required, or it would stay up after the
  // failed stop.
  EXPECT_THAT(ports.lines("recording-error"), ::testing::IsEmpty());
  EXPECT_THAT(ports.lines("status"), ::testing::IsEmpty());
  EXPECT_THAT(ports.lines("hud"), ::testing::ElementsAre("hud: hidden"));
}

}  // namespace
}  // namespace brindlex
