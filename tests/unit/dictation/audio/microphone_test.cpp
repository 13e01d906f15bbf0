/*
 * Drives the start of a recording against a fake audio service and checks what is left in the
 * recorder, the log and the pipeline lock. A start opens a stream, whose callbacks append sample
 * blocks to the recorder's buffer and set its flag for arrived audio; a later start keeps a live
 * stream and replaces a dead one. The stream is guarded by one mutex and the buffer by another, so
 * the fixture's helpers lock the one that fits what they read. Work for the main thread takes
 * effect when the test runs its queue.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictation/microphone.h"
#include "dictation/recording_wav.h"
#include "support/fake_audio_capture.h"
#include "support/fake_main_thread.h"
#include "support/fake_shell.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using platform::SampleFormat;
using ::testing::HasSubstr;

class Microphone : public ::testing::Test {
 protected:
  void SetUp() override {
    t.app().services.audio = &audio;
    // Two values arrive as soon as a stream starts, which is the base for the counts the tests
    // expect from values().
    audio.first_block_f32 = {0.5f, -0.5f};
  }
  App& app() { return t.app(); }
  // What the recording holds so far, at 16 kHz mono.
  std::vector<float> samples() {
    std::lock_guard lock(*dictation_state(app()).recorder.samples_mutex);
    return dictation_state(app()).recorder.samples->converted();
  }
  // How many values the microphone delivered to it.
  std::size_t values() {
    std::lock_guard lock(*dictation_state(app()).recorder.samples_mutex);
    return dictation_state(app()).recorder.samples->values_received();
  }
  bool recording() {
    std::lock_guard lock(dictation_state(app()).recorder_mutex);
    return dictation_state(app()).recorder.stream != nullptr;
  }

  testing::TestApp t;
  testing::FakeAudioCapture audio;
};

TEST_F(Microphone, StartsOnTheDefaultDeviceInItsFormat) {
  audio.config = {44100, 2, SampleFormat::F32};
  ASSERT_TRUE(begin_recording(app()));
  EXPECT_TRUE(recording());
  EXPECT_EQ(dictation_state(app()).recorder.sample_rate, 44100u);
  EXPECT_EQ(dictation_state(app()).recorder.channels, 2u);
  // Single values are counted, not frames: the first block of two is one stereo frame. The lone
  // value pushed below is half a frame and still raises the count to 3.
  EXPECT_EQ(values(), 2u);
  EXPECT_TRUE(dictation_state(app()).recorder.audio_arrived->load());
  EXPECT_THAT(t.log_text(), HasSubstr("recording started"));
  EXPECT_FALSE(dictation_state(app()).pipeline_lock.is_held());
  audio.push_f32({0.25f});
  EXPECT_EQ(values(), 3u);
}

TEST_F(Microphone, FailuresGiveTheirMessagesAndLeaveNoStream) {
  struct Case {
    std::function<void(testing::FakeAudioCapture&)> setup;
    std::string message;
  };
  // Each case breaks one step: finding the device, reaching the server, reading the configuration,
  // accepting the format, building the stream or starting it. The message has to name the step
  // that failed.
  const Case cases[] = {
      {[](auto& a) { a.device.reset(); },
       "No default microphone was found. Check Microphone permission and try again."},
      {[](auto& a) { a.server_error = "the sound server is not running (Connection refused)"; },
       "Could not open the microphone: the sound server is not running (Connection refused)"},
      {[](auto& a) { a.config_error = "device busy"; }, "Could not read the microphone configuration: device busy"},
      {[](auto& a) { a.config.format = SampleFormat::I24; }, "Unsupported microphone sample format: i24"},
      {[](auto& a) { a.config.format = SampleFormat::F64; }, "Unsupported microphone sample format: f64"},
      {[](auto& a) { a.config.format = SampleFormat::U8; }, "Unsupported microphone sample format: u8"},
      {[](auto& a) { a.build_error = "no such source"; }, "Could not build the microphone stream: no such source"},
      {[](auto& a) { a.play_error = "Connection terminated"; },
       "Could not start the microphone: Connection terminated"},
  };
  for (const Case& c : cases) {
    // A new app and a new fake for each case keep the log and the stream count free of what
    // earlier cases left.
    testing::TestApp fresh;
    testing::FakeAudioCapture a;
    c.setup(a);
    fresh.app().services.audio = &a;
    dictation_state(fresh.app()).recorder.samples->append(std::vector<float>{0.9f});  // left from an earlier recording
    auto r = begin_recording(fresh.app());
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(dictation_state(fresh.app()).recorder.stream, nullptr) << c.message;
    // When only the start of playing fails, the stream has already been built, so a count of zero
    // shows that it was released again.
    EXPECT_EQ(a.streams_alive(), 0) << c.message;
    EXPECT_THAT(fresh.log_text(), HasSubstr("recording FAILED to start: " + c.message));
    EXPECT_FALSE(dictation_state(fresh.app()).pipeline_lock.is_held());
  }
}

TEST_F(Microphone, NoAudioServiceCountsAsNoMicrophone) {
  // A null service has to give the same message as a machine without a default device, not a
  // crash.
  app().services.audio = nullptr;
  auto r = start_recording(app());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No default microphone was found. Check Microphone permission and try again.");
}

TEST_F(Microphone, RefusedWhileTheEngineIsBusyWithoutALogLine) {
  // Holding the lock here plays the part of a pipeline that is still at work.
  ASSERT_TRUE(dictation_state(app()).pipeline_lock.try_acquire());
  auto busy = begin_recording(app());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "Brindlex is still processing the previous recording.");
  EXPECT_EQ(busy.error().kind, RecordingStartFailureKind::still_processing);
  EXPECT_TRUE(dictation_state(app()).pipeline_lock.is_held());  // the pipeline still holds it
  // The test took the lock, so the test gives it back; otherwise the next start would be refused
  // for the lock and never get to the pending template.
  dictation_state(app()).pipeline_lock.release();

  dictation_state(app()).pending_template = "Dear team,";
  auto pending = begin_recording(app());
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().message, "A template is already being inserted.");
  EXPECT_EQ(pending.error().kind, RecordingStartFailureKind::other);
  EXPECT_FALSE(dictation_state(app()).pipeline_lock.is_held());
  // Neither refusal is logged, unlike the failures above, and neither gets as far as building a
  // stream.
  EXPECT_EQ(t.log_text(), "");
  EXPECT_EQ(audio.streams_built(), 0);
}

TEST_F(Microphone, ASecondStartKeepsTheRunningStreamAndItsSamples) {
  ASSERT_TRUE(begin_recording(app()));
  audio.push_f32({0.1f, 0.2f});
  ASSERT_TRUE(begin_recording(app()));
  EXPECT_EQ(audio.streams_built(), 1);
  // Two values from the first block and two pushed ones. A second start that cleared the buffer
  // would lose the pushed ones.
  EXPECT_EQ(values(), 4u);
  std::string l = t.log_text();
  // The inner search finds the first line and the outer one starts just behind it, so this holds
  // only if the second start was logged as well.
  EXPECT_NE(l.find("recording started", l.find("recording started") + 1), std::string::npos);
}

TEST_F(Microphone, AMicrophoneThatStaysSilentStillStarts) {
  // Without a first block nothing arrives, so the start waits its full time and then succeeds with
  // the flag still false.
  audio.first_block_f32.clear();
  ASSERT_TRUE(begin_recording(app()));  // after the 700 ms wait
  EXPECT_TRUE(recording());
  EXPECT_FALSE(dictation_state(app()).recorder.audio_arrived->load());
}

TEST_F(Microphone, StartRecordingLeavesTheHotkeySessionAlone) {
  ASSERT_TRUE(start_recording(app()));
  EXPECT_EQ(dictation_state(app()).hotkey_session.load(), 1u);  // session 0, claimed
}

TEST_F(Microphone, IntegerSamplesBecomeFloats) {
  audio.config = {16000, 1, SampleFormat::U16};  // kept as they come
  audio.first_block_f32.clear();
  audio.first_block_u16 = {0, 32768, 65535};
  ASSERT_TRUE(begin_recording(app()));
  // Unsigned samples are centred on 32768: 0 gives (0 - 32768) / 32768 = -1, 32768 gives 0, and
  // 65535 gives 32767 / 32768, just short of 1.
  EXPECT_EQ(samples(), (std::vector<float>{-1.0f, 0.0f, 0.999969482421875f}));
  // This guard lasts until the test ends, so the second half uses another app, whose state has its
  // own mutex.
  std::lock_guard lock(dictation_state(app()).recorder_mutex);
  dictation_state(app()).recorder.stream.reset();

  testing::TestApp other;
  testing::FakeAudioCapture a;
  a.config = {16000, 1, SampleFormat::I16};
  // Signed samples are divided by 32768 on both sides of zero, so -32768 gives exactly -1 while
  // 32767 stays just below 1.
  a.first_block_i16 = {-32768, 0, 16384, 32767};
  other.app().services.audio = &a;
  ASSERT_TRUE(begin_recording(other.app()));
  std::lock_guard samples_lock(*dictation_state(other.app()).recorder.samples_mutex);
  EXPECT_EQ(dictation_state(other.app()).recorder.samples->converted(),
            (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
}

TEST_F(Microphone, AnEmptyBlockDoesNotCountAsAudio) {
  // The callback is called directly on the recorder's target, with no stream, so that nothing else
  // can set the flag.
  CaptureTarget target = capture_target(dictation_state(app()).recorder);
  on_samples_f32(target, {});
  EXPECT_FALSE(target.audio_arrived->load());
  const float one[] = {0.5f};
  on_samples_f32(target, one);
  EXPECT_TRUE(target.audio_arrived->load());
}

TEST_F(Microphone, AStreamThatStopsIsReportedAtOnceAndTheRecordingKeepsWhatItHas) {
  testing::FakeMainThread main;
  testing::FakeShell shell;
  app().services.main_thread = &main;
  app().services.shell = &shell;
  ASSERT_TRUE(begin_recording(app()));
  // Showing the HUD is work for the main thread, so its state is checked after the queue has run;
  // the same goes for hiding it below.
  main.run_all();
  ASSERT_TRUE(shell.windows["hud"].visible);
  ::testing::internal::CaptureStderr();
  audio.fail_stream("the sound server stopped (Connection terminated)");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Connection terminated"));
  main.run_all();
  const std::string message =
      "Could not keep recording: the sound server stopped (Connection terminated). Only what was recorded before "
      "that will be transcribed.";
  EXPECT_THAT(t.log_text(), HasSubstr("ERROR: " + message));
  EXPECT_FALSE(shell.windows["hud"].visible);  // no longer claims to be listening
  ASSERT_FALSE(shell.events.empty());
  // The payload is JSON, hence the quotes around the message.
  EXPECT_EQ(shell.events.back(), (std::pair<std::string, std::string>{"recording-error", "\"" + message + "\""}));
  EXPECT_TRUE(recording());  // finished as usual, by the release or the page
  // What arrived before is still turned into the upload; the device is free again afterwards.
  std::lock_guard lock(dictation_state(app()).recorder_mutex);
  // Taking the recording also releases the stream, which is why none is alive on the next line.
  // The recorder's mutex is held meanwhile.
  auto wav = take_recording_wav(dictation_state(app()).recorder);
  EXPECT_EQ(audio.streams_alive(), 0);
  ASSERT_FALSE(wav);  // two samples are no speech
  EXPECT_EQ(wav.error(), "Didn't catch any speech — try speaking a little louder.");
}

// The page's Record button is back to "record" after the error; pressing it must record again,
// not carry on with the dead stream.
TEST_F(Microphone, AStartAfterTheStreamDiedOpensANewStream) {
  ASSERT_TRUE(begin_recording(app()));
  ::testing::internal::CaptureStderr();
  audio.fail_stream("the sound server stopped (Connection terminated)");
  (void)::testing::internal::GetCapturedStderr();
  // A first block of one value tells the streams apart: the count below would be 3 if the old two
  // values were still there.
  audio.first_block_f32 = {0.125f};
  ASSERT_TRUE(begin_recording(app()));
  EXPECT_EQ(audio.streams_built(), 2);
  // Two were built and one is alive, so the dead stream was released when the new one took its
  // place.
  EXPECT_EQ(audio.streams_alive(), 1);
  EXPECT_EQ(values(), 1u);  // only the new stream's
  // The new stream is a healthy one: a further start keeps it.
  ASSERT_TRUE(begin_recording(app()));
  EXPECT_EQ(audio.streams_built(), 2);
}

TEST_F(Microphone, ANewRecordingClearsTheLastOne) {
  ASSERT_TRUE(begin_recording(app()));
  {
    // Dropping the stream by hand ends the recording without taking its samples, so the next start
    // finds two old values to clear. The inner scope frees the mutex before that start.
    std::lock_guard lock(dictation_state(app()).recorder_mutex);
    dictation_state(app()).recorder.stream.reset();
  }
  audio.first_block_f32 = {0.125f};
  ASSERT_TRUE(begin_recording(app()));
  EXPECT_EQ(values(), 1u);
}

}  // namespace
}  // namespace brindlex
