/*
 * Conditions captured audio and packs it as a WAV file in memory. Audio arrives either as raw
 * interleaved samples, which are first mixed down and resampled, or as the recorder's blocks, and
 * both go through condition_resampled. That step rejects recordings with too little voice, cuts
 * trailing silence, raises quiet speech and feeds each sample to WavWriter. The writer starts with
 * a header whose sizes are filled in by finish(), which can succeed only once.
 */
#include "dictation/recording_wav.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace brindlex {
namespace {

constexpr std::string_view kNoSpeech = "Didn't catch any speech — try speaking a little louder.";

// Writes the lowest byte first, as WAV requires, whatever the machine's own order. It overwrites
// existing bytes, so out must already reach at + 4.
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

// The array has five elements because a four-letter literal carries a terminating null, which is
// not written.
void put_tag(std::vector<std::uint8_t>& out, std::size_t at, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(tag[i]);
}

// Either measure is enough: one sample of 0.02 makes an otherwise quiet window voiced, as does a
// steady low sound with an RMS of 0.003.
bool voiced(float rms, float peak) { return rms >= VOICE_RMS_THRESHOLD || peak >= VOICE_PEAK_THRESHOLD; }

// A recording after mix-down and resampling in one piece.
struct ContiguousAudio {
  // A view only, so the samples must outlive this object. It offers the size() and for_each_run
  // that the templates below need, handing over the whole range as a single run.
  std::span<const float> samples;
  std::size_t size() const { return samples.size(); }
  template <class F>
  void for_each_run(std::size_t begin, std::size_t end, F&& f) const {
    if (begin < end) f(samples.subspan(begin, end - begin));
  }
};

// Largest absolute sample of [begin, end).
template <class Audio>
float peak_of(const Audio& audio, std::size_t begin, std::size_t end) {
  float peak = 0.0f;
  audio.for_each_run(begin, end, [&](std::span<const float> run) {
    // A NaN sample leaves the peak unchanged, because comparing with it is false.
    for (float x : run) peak = std::max(peak, std::fabs(x));
  });
  return peak;
}

// The voice test over [begin, end): one sum of squares, added in order.
template <class Audio>
bool voiced_range(const Audio& audio, std::size_t begin, std::size_t end) {
  // This also keeps the division below from dividing by zero.
  if (begin >= end) return false;
  // The sum runs on across runs instead of being joined from partial sums, as float rounding
  // depends on the order and block borders would otherwise alter the result.
  float sum = 0.0f;
  audio.for_each_run(begin, end, [&](std::span<const float> run) {
    for (float x : run) sum += x * x;
  });
  const float rms = std::sqrt(sum / static_cast<float>(end - begin));
  return voiced(rms, peak_of(audio, begin, end));
}

float gain_clamped(float sample, float gain) { return std::clamp(sample * gain, -1.0f, 1.0f); }

std::int16_t to_pcm16(float sample) {
  // clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  // Full scale is symmetric: 1 gives 32767 and -1 gives -32767, while 0.5 gives 16383.
  return static_cast<std::int16_t>(clamped * 32767.0f);  // truncates toward zero
}

}  // namespace

// ---- WAV writer ---------------------------------------------------------------------------

WavWriter::WavWriter() : bytes_(44, 0) {
  // The size fields at offsets 4 and 40 stay zero until finish() knows the length.
  put_tag(bytes_, 0, "RIFF");
  put_tag(bytes_, 8, "WAVE");
  put_tag(bytes_, 12, "fmt ");
  put_u32(bytes_, 16, 16);
  put_u16(bytes_, 20, 1);  // PCM
  put_u16(bytes_, 22, 1);  // mono
  put_u32(bytes_, 24, TARGET_SAMPLE_RATE);
  // Bytes per second, at two bytes for each mono sample; the block size of 2 and the 16 bits below
  // must agree with it.
  put_u32(bytes_, 28, TARGET_SAMPLE_RATE * 2);
  put_u16(bytes_, 32, 2);
  put_u16(bytes_, 34, 16);
  put_tag(bytes_, 36, "data");
}

void WavWriter::reserve(std::size_t samples) { bytes_.reserve(44 + 2 * samples); }

Status WavWriter::write_sample(std::int16_t sample) {
  // This test must come first: finish() moves the buffer away, after which the size arithmetic
  // below would no longer hold.
  if (finished_) return fail("the file is already finished");
  // The RIFF size field holds the data size plus 36, so the data must stay 36 below the 32-bit
  // maximum or that field would wrap.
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
  // The RIFF size counts everything after its own field, 44 - 8 = 36 header bytes plus the data.
  // For 100 samples the two fields read 236 and 200.
  put_u32(bytes_, 4, 36 + data_size);
  put_u32(bytes_, 40, data_size);
  return std::move(bytes_);
}

// ---- Conditioning -------------------------------------------------------------------------

std::vector<float> apply_gain_clamped(std::span<const float> samples, float gain) {
  std::vector<float> out;
  out.reserve(samples.size());
  for (float s : samples) out.push_back(gain_clamped(s, gain));
  return out;
}

std::vector<float> mix_down(std::span<const float> interleaved, std::uint16_t channels) {
  // Zero channels is treated like mono, which also avoids dividing by zero.
  if (channels < 2) return std::vector<float>(interleaved.begin(), interleaved.end());
  const std::size_t frames = interleaved.size() / channels;  // an incomplete last frame is dropped
  std::vector<float> mono;
  mono.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f) mono.push_back(mix_frame(interleaved.data() + f * channels, channels));
  return mono;
}

std::vector<float> resample_to_target(std::span<const float> mono, std::uint32_t sample_rate) {
  // A rate of 0 passes the samples through unchanged, and the empty check protects n - 1 below
  // from wrapping.
  if (sample_rate == TARGET_SAMPLE_RATE || sample_rate == 0 || mono.empty()) {
    return std::vector<float>(mono.begin(), mono.end());
  }
  const std::size_t n = mono.size();
  const double ratio = static_cast<double>(TARGET_SAMPLE_RATE) / static_cast<double>(sample_rate);
  const std::size_t length = std::max<std::size_t>(1, resampled_length(n, ratio));
  const double last = static_cast<double>(n - 1);
  std::vector<float> out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    // Maps output i back to its place in the source. From 44100 Hz, i = 1 falls at 2.75625, so
    // samples 2 and 3 are blended with f = 0.75625. Capping at the last sample keeps k inside the
    // input.
    const double p = std::min(static_cast<double>(i) / ratio, last);
    const double k_floor = std::floor(p);
    const auto k = static_cast<std::size_t>(k_floor);
    const std::size_t k2 = std::min(k + 1, n - 1);
    const auto f = static_cast<float>(p - k_floor);
    out.push_back(interpolate(mono[k], mono[k2], f));
  }
  return out;
}

bool is_voiced(std::span<const float> window) { return voiced_range(ContiguousAudio{window}, 0, window.size()); }

namespace {

// From the 16 kHz mono samples on: voice checks, trimming, gain, WAV. Works on the samples in
// place, whether in one piece or in blocks.
template <class Audio>
Result<std::vector<std::uint8_t>> condition_resampled(const Audio& audio) {
  if (!voiced_range(audio, 0, audio.size())) return fail(std::string(kNoSpeech));

  // Cut the silence after the last voiced window, keeping half a second of it.
  std::size_t voiced_end = audio.size();
  // Windows are laid out from the end backwards, so any short one lies at the start: 1000 samples
  // give 680-1000, 360-680, 40-360 and 0-40. If none is voiced, the whole recording is kept.
  for (std::size_t end = audio.size(); end > 0;) {
    const std::size_t start = end >= VOICE_WINDOW_SAMPLES ? end - VOICE_WINDOW_SAMPLES : 0;
    if (voiced_range(audio, start, end)) {
      voiced_end = end;
      break;
    }
    end = start;
  }
  const std::size_t length = std::min(voiced_end + TRAILING_KEEP_SAMPLES, audio.size());

  std::size_t voiced_total = 0;
  // This pass counts from the front over the kept part, so its windows need not line up with those
  // above, and here the last may be short.
  for (std::size_t start = 0; start < length; start += VOICE_WINDOW_SAMPLES) {
    const std::size_t end = std::min(start + VOICE_WINDOW_SAMPLES, length);
    if (voiced_range(audio, start, end)) voiced_total += end - start;
  }
  // 1920 samples are six full windows, or 0.12 s at 16 kHz. A single click can pass the first
  // voice test but fails here.
  if (voiced_total < MIN_VOICED_SAMPLES) return fail(std::string(kNoSpeech));

  // The peak cannot be zero here, since voiced windows were found in this range. A peak of 0.3
  // gives a gain of 3, and 0.012 would give 75 but is held to 15.
  const float gain = std::min(TARGET_PEAK / peak_of(audio, 0, length), MAX_GAIN);
  const bool raise = gain > 1.0f;  // no gain below 1 is applied

  WavWriter writer;
  writer.reserve(length);
  Status written;
  audio.for_each_run(0, length, [&](std::span<const float> run) {
    for (float s : run) {
      // Returning leaves only the current run, so after a failure each later run ends at this test
      // and the first error is kept.
      if (!written) return;
      written = writer.write_sample(to_pcm16(raise ? gain_clamped(s, gain) : s));
    }
  });
  if (!written) return fail("Could not write the WAV: " + written.error());
  auto bytes = writer.finish();
  if (!bytes) return fail("Could not finalize the WAV: " + bytes.error());
  return bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>> condition_recording(std::vector<float> samples, std::uint32_t sample_rate,
                                                      std::uint16_t channels) {
  if (samples.empty()) return fail("No audio was captured. Try recording for a little longer.");

  std::vector<float> mono = mix_down(samples, channels);
  samples = {};
  if (mono.empty()) return fail("The recording contained no usable audio.");

  std::vector<float> audio = resample_to_target(mono, sample_rate);
  mono = {};
  return condition_resampled(ContiguousAudio{audio});
}

Result<std::vector<std::uint8_t>> take_recording_wav(Recorder& recorder) {
  recorder.stream.reset();  // capture stops
  std::size_t received = 0;
  SampleBlocks audio;
  {
    std::lock_guard lock(*recorder.samples_mutex);
    // One hold of the lock covers both reads, so the count belongs to the samples taken. The count
    // tells a capture that delivered nothing from one whose values produced no samples to use.
    received = recorder.samples->values_received();
    audio = recorder.samples->take();
  }
  if (received == 0) return fail("No audio was captured. Try recording for a little longer.");
  if (audio.empty()) return fail("The recording contained no usable audio.");
  return condition_resampled(audio);
}

}  // namespace brindlex
