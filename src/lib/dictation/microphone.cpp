/*
 * Opens the default microphone and feeds its blocks into the recorder's shared buffer. A start
 * first checks that no dictation is being processed and no template is pending, then opens a
 * stream whose callbacks hold their own shared handles to the buffer and flags. Those callbacks
 * run on the capture thread and take only the samples lock, while opening holds the recorder lock
 * throughout. A failed stream sets a flag that the next start reads to decide whether to keep the
 * stream or replace it.
 */
#include "dictation/microphone.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app_core/hud_window.h"
#include "app_core/log_file.h"
#include "app_core/status_events.h"
#include "platform/runtime.h"

namespace brindlex {
namespace {

constexpr auto kFirstAudioWait = std::chrono::milliseconds(700);
constexpr auto kFirstAudioPoll = std::chrono::milliseconds(5);

// The stream stopped for good mid-recording: the user hears of it now, not after the release,
// and the part recorded so far is still sent on when the recording is finished. Reported from
// the runtime, not the capture thread.
void report_capture_failure(App& app, const std::string& cause) {
  const std::string message =
      "Could not keep recording: " + cause + ". Only what was recorded before that will be transcribed.";
  // With no runtime to hand the report to, it is made directly on the calling thread. The task
  // copies the message but refers to the App, which must outlive it.
  platform::Runtime* runtime = app.services.runtime;
  if (runtime == nullptr) {
    report_error(app, message);
    return;
  }
  runtime->spawn([&app, message] { report_error(app, message); });
}

// Steps from the recorder lock on; the caller holds nothing.
Status open_stream(App& app) {
  DictationState& state = dictation_state(app);
  // Held until the function returns, including the wait for first audio, so whoever else needs the
  // recorder, such as the pipeline taking the WAV, can wait up to about 700 ms longer.
  std::lock_guard recorder_lock(state.recorder_mutex);
  Recorder& recorder = state.recorder;
  if (recorder.stream) {
    // Already recording: keep the running stream and its samples. A stream that died records
    // nothing more (its loss was reported), so a new start opens a new one.
    if (!recorder.stream_failed->load()) return {};
    recorder.stream.reset();
  }

  // A missing audio service leaves the device empty and ends in the same "no default microphone"
  // message as a machine without one, so audio is not null past that check.
  platform::AudioCapture* audio = app.services.audio;
  std::optional<platform::InputDevice> device;
  if (audio != nullptr) {
    auto found = audio->default_input_device();
    if (!found) return fail("Could not open the microphone: " + found.error());
    device = std::move(*found);
  }
  if (!device) return fail("No default microphone was found. Check Microphone permission and try again.");

  auto config = audio->default_input_config(*device);
  if (!config) return fail("Could not read the microphone configuration: " + config.error());

  {
    std::lock_guard samples_lock(*recorder.samples_mutex);
    recorder.samples->reset(config->sample_rate, config->channels);
  }
  // Both flags are cleared before the stream is built, because its callbacks may set them as soon
  // as it runs. Clearing them later could wipe out a real arrival or failure.
  recorder.audio_arrived->store(false);
  recorder.stream_failed->store(false);

  CaptureTarget target = capture_target(recorder);
  target.on_failure = [&app](const std::string& cause) { report_capture_failure(app, cause); };
  // A placeholder error, since a Result needs a value: each supported format overwrites it and the
  // default case returns.
  Result<std::unique_ptr<platform::AudioStream>> stream = fail("");
  switch (config->format) {
    case platform::SampleFormat::F32:
      stream = build_capture_stream_f32(*audio, *device, *config, target);
      break;
    case platform::SampleFormat::I16:
      stream = build_capture_stream_i16(*audio, *device, *config, target);
      break;
    case platform::SampleFormat::U16:
      stream = build_capture_stream_u16(*audio, *device, *config, target);
      break;
    default:
      return fail("Unsupported microphone sample format: " + std::string(platform::sample_format_name(config->format)));
  }
  if (!stream) return std::unexpected(stream.error());

  // The stream is still a local here. It reaches the recorder only at the end, so a failed start
  // leaves the recorder without a stream and the next start tries from the beginning.
  if (auto played = (*stream)->play(); !played) {
    return fail("Could not start the microphone: " + played.error());  // the stream is dropped
  }

  // Give the device a moment to deliver, so the first words are not lost; no audio is no error.
  const auto deadline = std::chrono::steady_clock::now() + kFirstAudioWait;
  // Also ends at the deadline when the device stays silent, and the start then still succeeds.
  // Blocks can arrive during the wait because the callbacks do not need the recorder lock held
  // here.
  while (!recorder.audio_arrived->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kFirstAudioPoll);
  }

  recorder.sample_rate = config->sample_rate;
  recorder.channels = config->channels;
  recorder.stream = std::move(*stream);
  return {};
}

template <class T, class Convert>
void append_block(const CaptureTarget& target, std::span<const T> block, Convert convert) {
  // An empty block does not count as arrival, so it cannot end the wait in open_stream early.
  if (!block.empty()) target.audio_arrived->store(true);
  std::lock_guard lock(*target.samples_mutex);
  target.samples->append(block, convert);
}

platform::AudioCapture::ErrorCallback stream_error_handler(const CaptureTarget& target) {
  // Copies the shared flag and the callback rather than keeping the reference, since the target is
  // a local of open_stream and is gone while the stream still runs.
  return [stream_failed = target.stream_failed, on_failure = target.on_failure](const std::string& cause) {
    // The flag is set before anything is reported, so a start made in response to the report
    // already finds the stream failed and opens a new one.
    if (stream_failed) stream_failed->store(true);
    on_stream_error(cause);
    if (on_failure) on_failure(cause);
  };
}

Result<std::unique_ptr<platform::AudioStream>> built(Result<std::unique_ptr<platform::AudioStream>> r) {
  if (!r) return fail("Could not build the microphone stream: " + r.error());
  return r;
}

}  // namespace

// The failure callback is left empty; open_stream fills it in before building the stream.
CaptureTarget capture_target(const Recorder& recorder) {
  return CaptureTarget{recorder.samples_mutex, recorder.samples, recorder.audio_arrived, recorder.stream_failed, {}};
}

void on_samples_f32(const CaptureTarget& target, std::span<const float> block) {
  append_block(target, block, [](float s) { return s; });
}

void on_samples_i16(const CaptureTarget& target, std::span<const std::int16_t> block) {
  // Scales by 1/32768: -32768 becomes -1.0, 16384 becomes 0.5 and 32767 stays just below 1.0.
  append_block(target, block, [](std::int16_t s) { return static_cast<float>(s) * 0x1p-15f; });
}

void on_samples_u16(const CaptureTarget& target, std::span<const std::uint16_t> block) {
  // Unsigned samples have their silence at 32768, so that is subtracted before scaling: 0 becomes
  // -1.0, 32768 becomes 0.0 and 49152 becomes 0.5.
  append_block(target, block,
               [](std::uint16_t s) { return static_cast<float>(static_cast<int>(s) - 32768) * 0x1p-15f; });
}

void on_stream_error(const std::string& text) { std::fprintf(stderr, "microphone stream error: %s\n", text.c_str()); }

Result<std::unique_ptr<platform::AudioStream>> build_capture_stream_f32(platform::AudioCapture& audio,
                                                                        const platform::InputDevice& device,
                                                                        const platform::InputConfig& config,
                                                                        const CaptureTarget& target) {
  // The data callback captures the target by value, which keeps the buffer, its mutex and the
  // flags alive as long as the callback exists.
  return built(audio.build_input_stream_f32(
      device, config, [target](std::span<const float> b) { on_samples_f32(target, b); }, stream_error_handler(target)));
}

Result<std::unique_ptr<platform::AudioStream>> build_capture_stream_i16(platform::AudioCapture& audio,
                                                                        const platform::InputDevice& device,
                                                                        const platform::InputConfig& config,
                                                                        const CaptureTarget& target) {
  return built(audio.build_input_stream_i16(
      device, config, [target](std::span<const std::int16_t> b) { on_samples_i16(target, b); },
      stream_error_handler(target)));
}

Result<std::unique_ptr<platform::AudioStream>> build_capture_stream_u16(platform::AudioCapture& audio,
                                                                        const platform::InputDevice& device,
                                                                        const platform::InputConfig& config,
                                                                        const CaptureTarget& target) {
  return built(audio.build_input_stream_u16(
      device, config, [target](std::span<const std::uint16_t> b) { on_samples_u16(target, b); },
      stream_error_handler(target)));
}

Expected<void, RecordingStartFailure> begin_recording(App& app) {
  DictationState& state = dictation_state(app);
  // Does not wait: a pipeline run holds this permit from start to end, and a start during it is
  // refused with its own kind so the caller can tell it from other failures.
  if (!state.pipeline_lock.try_acquire()) {
    return std::unexpected(
        RecordingStartFailure{RecordingStartFailureKind::still_processing, std::string(kStillProcessingMessage)});
  }
  // Only tested: the permit goes back before this returns, on every path.
  struct Permit {
    PipelineLock& lock;
    ~Permit() { lock.release(); }
  } permit{state.pipeline_lock};

  {
    std::lock_guard lock(state.pending_template_mutex);
    // A pipeline run takes a pending template in preference to the recorder's audio, so a
    // recording started now could be passed over by the run meant to finish it.
    if (state.pending_template) {
      return std::unexpected(
          RecordingStartFailure{RecordingStartFailureKind::other, "A template is already being inserted."});
    }
  }

  Status result = open_stream(app);
  if (!result) {
    append_log(app, "recording FAILED to start: " + result.error());
    set_hud_visible(app, false);
    return std::unexpected(RecordingStartFailure{RecordingStartFailureKind::other, std::move(result).error()});
  }
  // Also reached when open_stream kept a running stream, so a repeated start logs, emits the
  // status and shows the HUD again.
  append_log(app, "recording started");
  emit_recording_status(app, "recording…");
  set_hud_visible(app, true);
  return {};
}

Status start_recording(App& app) {
  auto started = begin_recording(app);
  // The failure kind is dropped here; the command's caller gets only the message.
  if (!started) return fail(std::move(started.error().message));
  return {};
}

}  // namespace brindlex
