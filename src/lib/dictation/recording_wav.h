#pragma once
// Turns a finished recording into the speech-to-text upload: 16 kHz mono 16-bit PCM WAV bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app_core/recording_buffer.h"
#include "common/result.h"
#include "dictation/dictation_state.h"

namespace brindlex {

inline constexpr std::uint32_t TARGET_SAMPLE_RATE = kRecordingRate;
inline constexpr float VOICE_RMS_THRESHOLD = 0.003f;
inline constexpr float VOICE_PEAK_THRESHOLD = 0.012f;
inline constexpr std::size_t VOICE_WINDOW_SAMPLES = 320;
inline constexpr std::size_t TRAILING_KEEP_SAMPLES = 8000;
inline constexpr std::size_t MIN_VOICED_SAMPLES = 1920;
inline constexpr float TARGET_PEAK = 0.9f;
inline constexpr float MAX_GAIN = 15.0f;

// Ends the recording (drops the stream, takes the samples) and conditions it. The caller holds
// the recorder lock. Messages: "Could not read the recording buffer: {}", "No audio was
// captured. Try recording for a little longer.", "The recording contained no usable audio.",
// "Didn't catch any speech — try speaking a little louder.", "Could not write the WAV: {}",
// "Could not finalize the WAV: {}".
Result<std::vector<std::uint8_t>> take_recording_wav(Recorder& recorder);

// The conditioning of take_recording_wav from the samples on, for a whole recording of
// interleaved samples at the source's rate (mix-down, resampling, voice checks, trimming, gain,
// WAV). take_recording_wav gives the same bytes for the same samples.
Result<std::vector<std::uint8_t>> condition_recording(std::vector<float> samples, std::uint32_t sample_rate,
                                                      std::uint16_t channels);

// Each sample times the gain, clamped to [-1, 1].
std::vector<float> apply_gain_clamped(std::span<const float> samples, float gain);

// Steps of the conditioning, exposed for tests.
std::vector<float> mix_down(std::span<const float> interleaved, std::uint16_t channels);
std::vector<float> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate);
bool is_voiced(std::span<const float> window);

// 44-byte RIFF header for mono 16 kHz 16-bit samples, built in memory.
class WavWriter {
 public:
  WavWriter();
  void reserve(std::size_t samples);  // room for that many samples
  Status write_sample(std::int16_t sample);
  Result<std::vector<std::uint8_t>> finish();

 private:
  std::vector<std::uint8_t> bytes_;
  bool finished_ = false;
};

}  // namespace brindlex
