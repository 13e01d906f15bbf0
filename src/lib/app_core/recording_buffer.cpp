#include "app_core/recording_buffer.h"

#include <algorithm>
#include <bit>

namespace brindlex {

std::vector<float> SampleBlocks::to_vector() const {
  std::vector<float> all;
  all.reserve(size_);
  for (const auto& block : blocks_) all.insert(all.end(), block.begin(), block.end());
  return all;
}

void RecordingBuffer::reset(std::uint32_t sample_rate, std::uint16_t channels) {
  *this = RecordingBuffer();
  sample_rate_ = sample_rate;
  channels_ = channels;
  resampling_ = sample_rate != kRecordingRate && sample_rate != 0;
  if (!resampling_) return;
  ratio_ = static_cast<double>(kRecordingRate) / static_cast<double>(sample_rate);
  // An output sample that has to wait for more input needs the input from about half an output
  // step before the end onwards; a few samples more cover rounding.
  const auto reach = static_cast<std::size_t>(std::ceil(0.5 / ratio_)) + 4;
  history_.assign(std::bit_ceil(reach), 0.0f);
  history_mask_ = history_.size() - 1;
}

// Emits every output sample that no later input can change: both of its neighbours have
// arrived, and the recording is already long enough to include it.
void RecordingBuffer::take_mono(float sample) {
  if (!resampling_) {
    ++mono_;
    out_.push_back(sample);
    return;
  }
  history_[mono_ & history_mask_] = sample;
  ++mono_;
  const std::size_t limit = resampled_length(mono_, ratio_);
  while (next_out_ < limit) {
    const double p = static_cast<double>(next_out_) / ratio_;
    const double k_floor = std::floor(p);
    const auto k = static_cast<std::size_t>(k_floor);
    if (k + 1 >= mono_) break;
    out_.push_back(interpolate(history(k), history(k + 1), static_cast<float>(p - k_floor)));
    ++next_out_;
  }
}

SampleBlocks RecordingBuffer::take() {
  if (resampling_ && mono_ > 0) {
    const std::size_t n = mono_;
    const std::size_t length = std::max<std::size_t>(1, resampled_length(n, ratio_));
    const double last = static_cast<double>(n - 1);
    for (; next_out_ < length; ++next_out_) {
      const double p = std::min(static_cast<double>(next_out_) / ratio_, last);
      const double k_floor = std::floor(p);
      const auto k = static_cast<std::size_t>(k_floor);
      const std::size_t k2 = std::min(k + 1, n - 1);
      out_.push_back(interpolate(history(k), history(k2), static_cast<float>(p - k_floor)));
    }
  }
  SampleBlocks taken = std::move(out_);
  reset(sample_rate_, channels_);
  return taken;
}

}  // namespace brindlex
