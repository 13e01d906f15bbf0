#pragma once
// Microphone capture into the recorder: opens the default input device in its own format and
// collects its samples, as 32-bit floats mixed down to 16 kHz mono, until the recording is taken.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <expected>
#include <string>
#include "app_core/app.h"

#include "common/result.h"
#include "dictation/dictation_state.h"
#include "platform/audio_capture.h"

namespace brindlex {

// begin_recording's refusal while a dictation is being processed.
inline constexpr std::string_view kStillProcessingMessage = "Brindlex is still processing the previous recording.";

// Why a recording did not start, as far as the caller acts on it.
enum class RecordingStartFailureKind {
  still_processing,  // the previous dictation holds the pipeline
  other,
};

struct RecordingStartFailure {
  RecordingStartFailureKind kind = RecordingStartFailureKind::other;
  std::string message;
};

// Starts a recording (or confirms the running one). Messages: "Brindlex is still processing the
// previous recording.", "A template is already being inserted.", "No default microphone was
// found. Check Microphone permission and try again.", "Could not open the microphone: {}" (the
// sound server cannot be reached), "Could not read the microphone
// configuration: {}", "Unsupported microphone sample format: {}", "Could not build the
// microphone stream: {}", "Could not start the microphone: {}".
Expected<void, RecordingStartFailure> begin_recording(App& app);

// Command `start_recording`: begin_recording without touching the hotkey session.
Status start_recording(App& app);

// The handles a capture callback writes through (shared with the recorder).
struct CaptureTarget {
  std::shared_ptr<std::mutex> samples_mutex;
  std::shared_ptr<RecordingBuffer> samples;
  std::shared_ptr<std::atomic<bool>> audio_arrived;
  std::shared_ptr<std::atomic<bool>> stream_failed;
  // Told, on the capture thread, when the stream stops for good; may be empty.
  std::function<void(const std::string& cause)> on_failure;
};
CaptureTarget capture_target(const Recorder& recorder);

// Data callbacks: flag the arrival, then append the block converted to float (the recorder's
// buffer mixes it down and resamples it as it goes).
void on_samples_f32(const CaptureTarget& target, std::span<const float> block);
void on_samples_i16(const CaptureTarget& target, std::span<const std::int16_t> block);
void on_samples_u16(const CaptureTarget& target, std::span<const std::uint16_t> block);
// Stream errors: one line on standard error. A recording's stream also reports its failure as
// "Could not keep recording: {cause}. Only what was recorded before that will be transcribed.";
// the recording stays open until it is finished as usual.
void on_stream_error(const std::string& text);

Result<std::unique_ptr<platform::AudioStream>> build_capture_stream_f32(platform::AudioCapture& audio,
                                                                        const platform::InputDevice& device,
                                                                        const platform::InputConfig& config,
                                                                        const CaptureTarget& target);
Result<std::unique_ptr<platform::AudioStream>> build_capture_stream_i16(platform::AudioCapture& audio,
                                                                        const platform::InputDevice& device,
                                                                        const platform::InputConfig& config,
                                                                        const CaptureTarget& target);
Result<std::unique_ptr<platform::AudioStream>> build_capture_stream_u16(platform::AudioCapture& audio,
                                                                        const platform::InputDevice& device,
                                                                        const platform::InputConfig& config,
                                                                        const CaptureTarget& target);

}  // namespace brindlex
