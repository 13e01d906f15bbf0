#include "dictation/recording_wav.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace brindlex {
namespace {

constexpr std::string_view kNoSpeech = "Didn't catch any speech — try speaking a little louder.";

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  out[at + 2] = static_cast<std::uint8_t>(v >> 16);
  out[at + 3] = static_cast<std::uint8_t>(v >> 24);
}

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_tag(std::vector<std::uint8_t>& out, std::size_t at, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(tag[i]);
}

float peak_of(std::span<const float> xs) {
  float peak = 0.0f;
  for (float x : xs) peak = std::max(peak, std::fabs(x));
  return peak;
}

float rms_of(std::span<const float> xs) {
  float sum = 0.0f;
  for (float x : xs) sum += x * x;
  return std::sqrt(sum / static_cast<float>(xs.size()));
}

bool voiced(float rms, float peak) { return rms >= VOICE_RMS_THRESHOLD || peak >= VOICE_PEAK_THRESHOLD; }

std::int16_t to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  return static_cast<std::int16_t>(clamped * 32767.0f);  // truncates toward zero
}

}  // namespace

// ---- WAV writer ---------------------------------------------------------------------------

WavWriter::WavWriter() : bytes_(44, 0) {
  put_tag(bytes_, 0, "RIFF");
  put_tag(bytes_, 8, "WAVE");
  put_tag(bytes_, 12, "fmt ");
  put_u32(bytes_, 16, 16);
  put_u16(bytes_, 20, 1);  // PCM
  put_u16(bytes_, 22, 1);  // mono
  put_u32(bytes_, 24, TARGET_SAMPLE_RATE);
  put_u32(bytes_, 28, TARGET_SAMPLE_RATE * 2);
  put_u16(bytes_, 32, 2);
  put_u16(bytes_, 34, 16);
  put_tag(bytes_, 36, "data");
}

Status WavWriter::write_sample(std::int16_t sample) {
  if (finished_) return fail("the file is already finished");
  if (bytes_.size() - 44 + 2 > std::numeric_limits<std::uint32_t>::max() - 36) {
    return fail("the data would exceed the 4 GiB limit of a WAV file");
  }
  const auto u = static_cast<std::uint16_t>(sample);
  bytes_.push_back(static_cast<std::uint8_t>(u));
  bytes_.push_back(static_cast<std::uint8_t>(u >> 8));
  return {};
}

Result<std::vector<std::uint8_t>> WavWriter::finish() {
  if (finished_) return fail("the file is already finished");
  finished_ = true;
  const auto data_size = static_cast<std::uint32_t>(bytes_.size() - 44);
  put_u32(bytes_, 4, 36 + data_size);
  put_u32(bytes_, 40, data_size);
  return std::move(bytes_);
}

// ---- Conditioning -------------------------------------------------------------------------

std::vector<float> apply_gain_clamped(std::span<const float> samples, float gain) {
  std::vector<float> out;
  out.reserve(samples.size());
  for (float s : samples) out.push_back(std::clamp(s * gain, -1.0f, 1.0f));
  return out;
}

std::vector<float> mix_down(std::span<const float> interleaved, std::uint16_t channels) {
  if (channels < 2) return std::vector<float>(interleaved.begin(), interleaved.end());
  const std::size_t frames = interleaved.size() / channels;  // an incomplete last frame is dropped
  const float count = static_cast<float>(channels);
  std::vector<float> mono;
  mono.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* frame = interleaved.data() + f * channels;
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) sum += frame[c];
    mono.push_back(sum / count);
  }
  return mono;
}

std::vector<float> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate) {
  if (sample_rate == TARGET_SAMPLE_RATE || sample_rate == 0 || mono.empty()) {
    return std::vector<float>(mono.begin(), mono.end());
  }
  const std::size_t n = mono.size();
  const double ratio = static_cast<double>(TARGET_SAMPLE_RATE) / static_cast<double>(sample_rate);
  const double wanted = std::round(static_cast<double>(n) * ratio);  // halves away from zero
  const std::size_t length = std::max<std::size_t>(1, static_cast<std::size_t>(wanted));
  const double last = static_cast<double>(n - 1);
  std::vector<float> out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const double p = std::min(static_cast<double>(i) / ratio, last);
    const double k_floor = std::floor(p);
    const auto k = static_cast<std::size_t>(k_floor);
    const std::size_t k2 = std::min(k + 1, n - 1);
    const auto f = static_cast<float>(p - k_floor);
    out.push_back((1.0f - f) * mono[k] + f * mono[k2]);
  }
  return out;
}

bool is_voiced(std::span<const float> window) {
  if (window.empty()) return false;
  return voiced(rms_of(window), peak_of(window));
}

Result<std::vector<std::uint8_t>> condition_recording(std::vector<float> samples,
                                                      std::uint32_t sample_rate,
                                                      std::uint16_t channels) {
  if (samples.empty()) return fail("No audio was captured. Try recording for a little longer.");

  std::vector<float> mono = mix_down(samples, channels);
  samples = {};
  if (mono.empty()) return fail("The recording contained no usable audio.");

  std::vector<float> audio = resample_to_target(mono, sample_rate);
  mono = {};

  if (!is_voiced(audio)) return fail(std::string(kNoSpeech));

  // Cut the silence after the last voiced window, keeping half a second of it.
  std::size_t voiced_end = audio.size();
  for (std::size_t end = audio.size(); end > 0;) {
    const std::size_t start = end >= VOICE_WINDOW_SAMPLES ? end - VOICE_WINDOW_SAMPLES : 0;
    if (is_voiced(std::span<const float>(audio).subspan(start, end - start))) {
      voiced_end = end;
      break;
    }
    end = start;
  }
  audio.resize(std::min(voiced_end + TRAILING_KEEP_SAMPLES, audio.size()));

  std::size_t voiced_total = 0;
  for (std::size_t start = 0; start < audio.size(); start += VOICE_WINDOW_SAMPLES) {
    const std::size_t length = std::min(VOICE_WINDOW_SAMPLES, audio.size() - start);
    if (is_voiced(std::span<const float>(audio).subspan(start, length))) voiced_total += length;
  }
  if (voiced_total < MIN_VOICED_SAMPLES) return fail(std::string(kNoSpeech));

  const float gain = std::min(TARGET_PEAK / peak_of(audio), MAX_GAIN);
  if (gain > 1.0f) audio = apply_gain_clamped(audio, gain);

  WavWriter writer;
  for (float s : audio) {
    if (auto written = writer.write_sample(to_pcm16(s)); !written) {
      return fail("Could not write the WAV: " + written.error());
    }
  }
  auto bytes = writer.finish();
  if (!bytes) return fail("Could not finalize the WAV: " + bytes.error());
  return bytes;
}

Result<std::vector<std::uint8_t>> take_recording_wav(Recorder& recorder) {
  recorder.stream.reset();  // capture stops
  std::vector<float> samples;
  {
    std::lock_guard lock(*recorder.samples_mutex);
    samples = std::move(*recorder.samples);
    recorder.samples->clear();
  }
  return condition_recording(std::move(samples), recorder.sample_rate, recorder.channels);
}

}  // namespace brindlex
