/*
 * Checks how captured float samples become a 16-bit mono WAV at 16 kHz, or a refusal with a
 * message for the user. condition_recording does the whole job: it mixes channels down, resamples,
 * looks for speech, cuts trailing silence and raises quiet levels. take_recording_wav does the
 * same for a recorder and empties it. The helpers below read numbers back out of the finished
 * bytes, so the tests check the file itself; mixing, resampling and gain are also tested alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "dictation/recording_wav.h"

namespace brindlex {
namespace {

constexpr std::string_view kNoSpeech = "Didn't catch any speech — try speaking a little louder.";

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  // WAV numbers are little-endian. The top byte is cast before its shift because a byte promotes
  // to signed int, where 24 places would reach the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::int16_t sample_at(const std::vector<std::uint8_t>& wav, std::size_t i) {
  // Samples follow the 44-byte header at two bytes each, so sample 20 starts at byte 84. The
  // caller must keep the index within sample_count.
  return static_cast<std::int16_t>(u16_at(wav, 44 + 2 * i));
}
std::size_t sample_count(const std::vector<std::uint8_t>& wav) { return (wav.size() - 44) / 2; }

// A 440 Hz tone of the given amplitude: voiced everywhere.
std::vector<float> tone(std::size_t n, float amplitude, std::uint32_t rate = 16000) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / rate));
  }
  return v;
}

TEST(RecordingWav, HeaderOf16000Samples) {
  auto wav = condition_recording(tone(16000, 0.9f), 16000, 1);
  ASSERT_TRUE(wav) << wav.error();
  // 16000 samples of two bytes make 32000, plus the 44-byte header.
  ASSERT_EQ(wav->size(), 32044u);
  EXPECT_EQ(std::memcmp(wav->data(), "RIFF", 4), 0);
  // The RIFF size leaves out the first eight bytes of the file: 32044 - 8 = 32036.
  EXPECT_EQ(u32_at(*wav, 4), 32036u);
  EXPECT_EQ(std::memcmp(wav->data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(u32_at(*wav, 16), 16u);
  // Format 1 is plain PCM; the next field is the channel count.
  EXPECT_EQ(u16_at(*wav, 20), 1u);
  EXPECT_EQ(u16_at(*wav, 22), 1u);
  EXPECT_EQ(u32_at(*wav, 24), 16000u);
  // Bytes per second: 16000 samples of 2 bytes each.
  EXPECT_EQ(u32_at(*wav, 28), 32000u);
  EXPECT_EQ(u16_at(*wav, 32), 2u);
  EXPECT_EQ(u16_at(*wav, 34), 16u);
  EXPECT_EQ(std::memcmp(wav->data() + 36, "data", 4), 0);
  EXPECT_EQ(u32_at(*wav, 40), 32000u);
}

TEST(RecordingWav, StereoAt48kAndMonoAt44k1BecomeOneSecondAt16k) {
  std::vector<float> stereo;
  // Both channels carry the same tone, so their average is that tone again and still counts as
  // speech.
  for (float s : tone(48000, 0.5f, 48000)) {
    stereo.push_back(s);
    stereo.push_back(s);
  }
  ASSERT_EQ(stereo.size(), 96000u);
  EXPECT_EQ(mix_down(stereo, 2).size(), 48000u);
  auto a = condition_recording(stereo, 48000, 2);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(sample_count(*a), 16000u);

  auto b = condition_recording(tone(44100, 0.5f, 44100), 44100, 1);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(sample_count(*b), 16000u);
}

TEST(RecordingWav, MixDownAveragesFramesAndDropsAnIncompleteOne) {
  // (0.5 + 0.25) / 2 = 0.375 and (1 + 0) / 2 = 0.5; the fifth value has no partner and is dropped.
  EXPECT_EQ(mix_down(std::vector<float>{0.5f, 0.25f, 1.0f, 0.0f, 0.75f}, 2), (std::vector<float>{0.375f, 0.5f}));
  EXPECT_EQ(mix_down(std::vector<float>{0.1f, 0.2f, 0.3f}, 3), (std::vector<float>{(0.1f + 0.2f + 0.3f) / 3.0f}));
  // Zero channels count as one, so nothing is divided by zero.
  EXPECT_EQ(mix_down(std::vector<float>{0.1f, 0.2f}, 0), (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(mix_down(std::vector<float>{0.1f, 0.2f}, 1), (std::vector<float>{0.1f, 0.2f}));
  // The input is not empty, but nothing is left after mixing down, which has its own message,
  // different from that for an empty recording.
  auto r = condition_recording({0.5f}, 16000, 2);  // one value of a stereo frame
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The recording contained no usable audio.");
}

TEST(RecordingWav, ResamplesByLinearInterpolation) {
  // 8 kHz -> 16 kHz: ratio 2; positions 0, 0.5, 1, 1.5 (clamped to n - 1 = 1).
  EXPECT_EQ(resample_to_target(std::vector<float>{0.0f, 1.0f}, 8000), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  // 32 kHz -> 16 kHz: every second sample; 3 samples give round(1.5) = 2 (halves away from zero).
  EXPECT_EQ(resample_to_target(std::vector<float>{0.1f, 0.2f, 0.3f}, 32000), (std::vector<float>{0.1f, 0.3f}));
  // Never fewer than one sample; 0 Hz counts as 16 kHz.
  EXPECT_EQ(resample_to_target(std::vector<float>{0.7f}, 48000), (std::vector<float>{0.7f}));
  EXPECT_EQ(resample_to_target(std::vector<float>{0.1f, 0.2f}, 0), (std::vector<float>{0.1f, 0.2f}));
}

TEST(RecordingWav, RefusesEmptyAndSilentRecordings) {
  auto empty = condition_recording({}, 48000, 2);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "No audio was captured. Try recording for a little longer.");
  auto silent = condition_recording(std::vector<float>(48000, 0.0f), 48000, 1);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), kNoSpeech);
  // Just under both thresholds everywhere.
  auto quiet = condition_recording(std::vector<float>(16000, 0.0029f), 16000, 1);
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error(), kNoSpeech);
}

TEST(RecordingWav, AClickPassesTheWholeTestButNotTheVoicedCount) {
  std::vector<float> audio(16000, 0.0f);
  for (std::size_t i = 8000; i < 8004; ++i) audio[i] = 0.9f;
  // The recording as a whole passes is_voiced although only 4 of its 16000 samples are not silent,
  // so the refusal below has to come from a stricter check.
  ASSERT_TRUE(is_voiced(audio));
  auto r = condition_recording(audio, 16000, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoSpeech);
}

TEST(RecordingWav, KeepsHalfASecondAfterTheLastSpeech) {
  std::vector<float> audio = tone(16000, 0.5f);
  audio.resize(16000 + 48000, 0.0f);  // three seconds of silence
  auto r = condition_recording(audio, 16000, 1);
  ASSERT_TRUE(r) << r.error();
  // The tone's 16000 samples plus half a second, 8000 samples, of the silence after it.
  EXPECT_EQ(sample_count(*r), 16000u + 8000u);
  // Less silence than that is kept whole.
  std::vector<float> shorter = tone(16000, 0.5f);
  // 3000 samples of silence are fewer than the 8000 that may stay, so nothing is cut.
  shorter.resize(16000 + 3000, 0.0f);
  auto s = condition_recording(shorter, 16000, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(sample_count(*s), 19000u);
}

TEST(RecordingWav, GainRaisesQuietRecordingsUpToTheCap) {
  struct Case {
    float level;
    std::int16_t expected;
  };
  const Case cases[] = {
      {0.5f, static_cast<std::int16_t>(0.5f * 1.8f * 32767.0f)},     // gain 0.9 / 0.5 = 1.8
      {0.01f, static_cast<std::int16_t>(0.01f * 15.0f * 32767.0f)},  // capped at 15
      {0.95f, static_cast<std::int16_t>(0.95f * 32767.0f)},          // gain < 1: unchanged
  };
  for (const Case& c : cases) {
    // A square wave: its RMS equals its peak, so all of it is voiced.
    std::vector<float> audio(4000);
    // The sign flips every 20 samples, so sample 0 lies in the first positive stretch and sample
    // 20 opens the first negative one.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = (i / 20) % 2 ? -c.level : c.level;
    auto r = condition_recording(audio, 16000, 1);
    ASSERT_TRUE(r) << c.level << ": " << r.error();
    EXPECT_EQ(sample_at(*r, 0), c.expected) << c.level;
    EXPECT_EQ(sample_at(*r, 20), -c.expected) << c.level;
  }
  // The conversion cuts off the fraction: 0.9 * 32767 is about 29490.3, and 0.95 * 32767 is about
  // 31128.65, which rounding would turn into 31129.
  EXPECT_EQ(static_cast<std::int16_t>(0.5f * 1.8f * 32767.0f), 29490);
  EXPECT_EQ(static_cast<std::int16_t>(0.95f * 32767.0f), 31128);
}

TEST(RecordingWav, ApplyGainClamps) {
  // 0.5 * 3 = 1.5 is cut to 1, on either side of zero, while 0.1 * 3 stays within range and is
  // only multiplied.
  EXPECT_EQ(apply_gain_clamped(std::vector<float>{0.5f, -0.5f, 0.1f}, 3.0f),
            (std::vector<float>{1.0f, -1.0f, 0.1f * 3.0f}));
}

TEST(RecordingWav, FullScaleBecomesPlusMinus32767) {
  std::vector<float> audio(4000);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = (i / 20) % 2 ? -1.0f : 1.0f;
  // The gain would be below 1 here and is not applied, so this one loud sample does not pull the
  // others down from full scale.
  audio[1] = 1.5f;  // beyond full scale: clamped
  auto r = condition_recording(audio, 16000, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(sample_at(*r, 0), 32767);
  EXPECT_EQ(sample_at(*r, 1), 32767);
  // Both signs are scaled by 32767, so -1 does not reach -32768.
  EXPECT_EQ(sample_at(*r, 20), -32767);
}

TEST(RecordingWav, TakeRecordingEmptiesTheRecorderButKeepsItsFormat) {
  Recorder recorder;
  // The buffer gets its format through reset, apart from the recorder's own rate and channel
  // fields, so both are set to the same values.
  recorder.samples->reset(32000, 1);
  recorder.samples->append(tone(32000, 0.5f));
  recorder.sample_rate = 32000;
  recorder.channels = 1;
  recorder.audio_arrived->store(true);
  auto samples_object = recorder.samples;
  auto r = take_recording_wav(recorder);
  ASSERT_TRUE(r) << r.error();
  // 32000 samples at 32 kHz last one second, which is 16000 samples at 16 kHz.
  EXPECT_EQ(sample_count(*r), 16000u);
  EXPECT_EQ(recorder.samples->values_received(), 0u);
  EXPECT_TRUE(recorder.samples->converted().empty());
  EXPECT_EQ(recorder.samples, samples_object);  // the same list, emptied
  EXPECT_EQ(recorder.sample_rate, 32000u);
  EXPECT_EQ(recorder.channels, 1u);
  EXPECT_TRUE(recorder.audio_arrived->load());
  // A second take finds the emptied buffer and is refused like a recording that never got any
  // audio.
  auto again = take_recording_wav(recorder);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No audio was captured. Try recording for a little longer.");
}

TEST(WavWriter, SizesOfAnEmptyAndAOneSampleFile) {
  WavWriter empty;
  auto e = empty.finish();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->size(), 44u);
  // With no samples the RIFF size is the header less its first eight bytes, 44 - 8 = 36; the one
  // sample below adds two to it.
  EXPECT_EQ(u32_at(*e, 4), 36u);
  EXPECT_EQ(u32_at(*e, 40), 0u);
  WavWriter one;
  ASSERT_TRUE(one.write_sample(-32767));
  auto o = one.finish();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->size(), 46u);
  EXPECT_EQ(u32_at(*o, 4), 38u);
  EXPECT_EQ(u32_at(*o, 40), 2u);
  EXPECT_EQ(sample_at(*o, 0), -32767);
}

}  // namespace
}  // namespace brindlex
