// The recorder mixes down and resamples while the microphone delivers; the WAV that comes out
// must be the one conditioning the whole recording at its end gives, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dictation/microphone.h"
#include "dictation/recording_wav.h"

namespace brindlex {
namespace {

using platform::SampleFormat;

// Interleaved float values of a recording: bursts of two tones per channel with a little noise,
// then silence, so that the voice checks, the trimming and the gain all have work to do.
std::vector<float> recording(std::uint32_t rate, std::uint16_t channels, double seconds, float level,
                             std::size_t extra_values) {
  const std::uint32_t r = rate == 0 ? 16000 : rate;
  const auto frames = static_cast<std::size_t>(seconds * r);
  std::mt19937 noise(rate * 31u + channels);
  std::uniform_real_distribution<float> hiss(-0.002f, 0.002f);
  std::vector<float> values;
  values.reserve(frames * std::max<std::uint16_t>(channels, 1) + extra_values);
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / r;
    const bool burst = t < seconds * 0.6 && std::fmod(t, 0.4) < 0.25;
    for (std::uint16_t c = 0; c < std::max<std::uint16_t>(channels, 1); ++c) {
      const double tone =
          std::sin(2 * std::numbers::pi * (180.0 + 40 * c) * t) + 0.5 * std::sin(2 * std::numbers::pi * 1250.0 * t);
      values.push_back((burst ? level * static_cast<float>(tone) / 1.5f : 0.0f) + hiss(noise));
    }
  }
  for (std::size_t i = 0; i < extra_values; ++i) values.push_back(0.25f);  // an incomplete last frame
  return values;
}

std::int16_t to_i16(float v) {
  return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 0.99996f) * 32768.0f));
}

// Feeds `values` to the recorder through the capture callback of `format`, in blocks of
// changing sizes, and gives what the recorder holds as floats (as the old recorder kept them).
std::vector<float> capture(Recorder& recorder, SampleFormat format, const std::vector<float>& values) {
  const CaptureTarget target = capture_target(recorder);
  const std::size_t sizes[] = {1, 7, 441, 960, 4096, 3};
  std::vector<float> as_floats;
  std::size_t at = 0;
  for (std::size_t b = 0; at < values.size(); ++b) {
    const std::size_t n = std::min(sizes[b % std::size(sizes)], values.size() - at);
    switch (format) {
      case SampleFormat::F32: {
        on_samples_f32(target, std::span<const float>(values.data() + at, n));
        as_floats.insert(as_floats.end(), values.begin() + at, values.begin() + at + n);
        break;
      }
      case SampleFormat::I16: {
        std::vector<std::int16_t> block;
        for (std::size_t i = at; i < at + n; ++i) block.push_back(to_i16(values[i]));
        on_samples_i16(target, block);
        for (auto v : block) as_floats.push_back(static_cast<float>(v) / 32768.0f);
        break;
      }
      default: {
        std::vector<std::uint16_t> block;
        for (std::size_t i = at; i < at + n; ++i)
          block.push_back(static_cast<std::uint16_t>(to_i16(values[i]) + 32768));
        on_samples_u16(target, block);
        for (auto v : block) as_floats.push_back(static_cast<float>(static_cast<int>(v) - 32768) / 32768.0f);
        break;
      }
    }
    at += n;
  }
  return as_floats;
}

std::string outcome(const Result<std::vector<std::uint8_t>>& wav) {
  return wav ? std::to_string(wav->size()) + " bytes" : "failed: " + wav.error();
}

TEST(RecordingBuffer, TheWavIsTheOneTheWholeRecordingGives) {
  struct Recording {
    const char* name;
    double seconds;
    float level;
    std::size_t extra_values;
  };
  const Recording recordings[] = {
      {"speech", 1.3, 0.4f, 0},
      {"quiet speech, cut short in a frame", 1.1, 0.02f, 1},
      {"silence", 0.5, 0.0f, 0},
  };
  const SampleFormat formats[] = {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16};
  const std::uint32_t rates[] = {8000, 11025, 16000, 22050, 44100, 48000, 96000, 192000, 0};
  const std::uint16_t channel_counts[] = {1, 2, 3, 6};
  int compared_wavs = 0;
  for (const Recording& rec : recordings) {
    for (const std::uint32_t rate : rates) {
      for (const std::uint16_t channels : channel_counts) {
        const std::vector<float> values =
            recording(rate, channels, rec.seconds, rec.level, channels > 1 ? rec.extra_values : 0);
        for (const SampleFormat format : formats) {
          SCOPED_TRACE(std::string(rec.name) + ", " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
                       " channels, " + std::string(platform::sample_format_name(format)));
          Recorder recorder;
          recorder.samples->reset(rate, channels);
          recorder.sample_rate = rate;
          recorder.channels = channels;
          const std::vector<float> kept = capture(recorder, format, values);
          const auto whole = condition_recording(kept, rate, channels);
          const auto streamed = take_recording_wav(recorder);
          ASSERT_EQ(outcome(streamed), outcome(whole));
          if (whole) {
            ASSERT_TRUE(*streamed == *whole) << "same length, different samples";
            ++compared_wavs;
          }
        }
      }
    }
  }
  EXPECT_GT(compared_wavs, 150);  // most cases make a WAV, not a refusal
}

TEST(RecordingBuffer, RefusalsAreTheOnesTheWholeRecordingGives) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    std::vector<float> values;
  };
  std::vector<float> click(48000, 0.0f);
  for (std::size_t i = 24000; i < 24008; ++i) click[i] = 0.9f;
  const Case cases[] = {
      {"nothing", 48000, 2, {}},
      {"less than a frame", 48000, 2, {0.5f}},
      {"one frame", 44100, 2, {0.5f, 0.5f}},
      {"a click", 48000, 2, click},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.samples->reset(c.rate, c.channels);
    recorder.samples->append(c.values);
    EXPECT_EQ(outcome(take_recording_wav(recorder)), outcome(condition_recording(c.values, c.rate, c.channels)));
  }
}

// A long recording is kept at 16 kHz mono, whatever the source's rate and channels, and taking it
// gives the storage back.
TEST(RecordingBuffer, KeepsSixteenKilohertzMonoAndEmptiesWhenTaken) {
  RecordingBuffer buffer;
  buffer.reset(48000, 2);
  const std::vector<float> second(96000, 0.1f);
  for (int i = 0; i < 10; ++i) buffer.append(second);
  EXPECT_EQ(buffer.values_received(), 960000u);
  EXPECT_EQ(buffer.mono_received(), 480000u);
  const std::size_t so_far = buffer.converted().size();
  EXPECT_LE(so_far, 160000u);
  EXPECT_GE(so_far, 159990u);
  const SampleBlocks taken = buffer.take();
  EXPECT_EQ(taken.size(), 160000u);
  EXPECT_EQ(buffer.values_received(), 0u);
  EXPECT_TRUE(buffer.converted().empty());
}

}  // namespace
}  // namespace brindlex
