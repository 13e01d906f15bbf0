#pragma once
// What the microphone delivers during one recording, kept as it arrives in the form the upload
// needs: channels mixed down to mono and resampled to 16 kHz, in fixed blocks. A long recording
// then neither holds the source's own rate and channels nor copies itself as it grows, and the
// samples come out exactly as mixing down and resampling the whole recording at its end would
// give them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brindlex {

inline constexpr std::uint32_t kRecordingRate = 16000;

// One frame of interleaved channels as one mono sample: the channels added in order, divided by
// their count.
inline float mix_frame(const float* frame, std::uint16_t channels) {
  float sum = 0.0f;
  for (std::uint16_t c = 0; c < channels; ++c) sum += frame[c];
  return sum / static_cast<float>(channels);
}

// The linear interpolation of the resampler between two neighbouring samples.
inline float interpolate(float a, float b, float f) { return (1.0f - f) * a + f * b; }

// The resampler's output length for n input samples at `ratio` (16 kHz over the source's
// rate): n times the ratio, rounded half away from zero.
inline std::size_t resampled_length(std::size_t n, double ratio) {
  return static_cast<std::size_t>(std::round(static_cast<double>(n) * ratio));
}

// Samples in fixed blocks; appending never moves what is already there.
class SampleBlocks {
 public:
  static constexpr std::size_t kBlockSamples = 16384;  // 64 KiB, about a second at 16 kHz

  void push_back(float sample) {
    if (size_ % kBlockSamples == 0) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlockSamples);
    }
    blocks_.back().push_back(sample);
    ++size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  float operator[](std::size_t i) const { return blocks_[i / kBlockSamples][i % kBlockSamples]; }
  // Calls f with the contiguous runs of [begin, end), in order.
  template <class F>
  void for_each_run(std::size_t begin, std::size_t end, F&& f) const {
    while (begin < end) {
      const std::vector<float>& block = blocks_[begin / kBlockSamples];
      const std::size_t at = begin % kBlockSamples;
      const std::size_t n = std::min(end - begin, kBlockSamples - at);
      f(std::span<const float>(block.data() + at, n));
      begin += n;
    }
  }
  std::vector<float> to_vector() const;

 private:
  std::vector<std::vector<float>> blocks_;
  std::size_t size_ = 0;
};

class RecordingBuffer {
 public:
  // Empties the buffer, gives its storage back, and takes the format of what will be appended:
  // interleaved values of `channels` channels (0 or 1: mono) at `sample_rate` (0: 16 kHz).
  void reset(std::uint32_t sample_rate, std::uint16_t channels);

  // Appends interleaved values; `convert` turns each into a float in [-1, 1]. Allocates only a
  // new block now and then.
  template <class T, class Convert>
  void append(std::span<const T> values, Convert convert) {
    for (T value : values) take_value(convert(value));
  }
  void append(std::span<const float> values) {
    append(values, [](float v) { return v; });
  }

  // How many values arrived since the last reset, whole frames or not.
  std::size_t values_received() const { return values_; }
  // How many mono samples (whole frames) arrived.
  std::size_t mono_received() const { return mono_; }
  // The 16 kHz mono samples produced so far (without the end that only finishing decides).
  std::vector<float> converted() const { return out_.to_vector(); }

  // Ends the recording: resamples what only the final length decides and hands the 16 kHz mono
  // samples over, leaving the buffer empty (same format) with its storage given back.
  SampleBlocks take();

 private:
  void take_value(float value) {
    ++values_;
    if (channels_ < 2) {
      take_mono(value);
      return;
    }
    frame_sum_ += value;  // in channel order, as mix_frame adds them
    if (++frame_fill_ == channels_) {
      const float mono = frame_sum_ / static_cast<float>(channels_);
      frame_sum_ = 0.0f;
      frame_fill_ = 0;
      take_mono(mono);
    }
  }
  void take_mono(float sample);
  float history(std::size_t index) const { return history_[index & history_mask_]; }

  std::uint32_t sample_rate_ = kRecordingRate;
  std::uint16_t channels_ = 1;
  bool resampling_ = false;
  double ratio_ = 1.0;
  std::size_t values_ = 0;
  float frame_sum_ = 0.0f;
  std::uint16_t frame_fill_ = 0;
  std::size_t mono_ = 0;      // mono samples so far: the resampler's input length
  std::size_t next_out_ = 0;  // index of the next resampled sample
  // The last mono samples, as many as the resampler can still reach back to.
  std::vector<float> history_;
  std::size_t history_mask_ = 0;
  SampleBlocks out_;
};

}  // namespace brindlex
