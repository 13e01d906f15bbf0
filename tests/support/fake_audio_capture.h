#pragma once
// An audio capture service in memory: one optional default device with a configuration, errors
// to inject, and blocks the test pushes into the running stream's callback.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_capture.h"

namespace brindlex::testing {

class FakeAudioCapture : public platform::AudioCapture {
 public:
  FakeAudioCapture();

  // --- what the device is and does ---
  std::optional<platform::InputDevice> device = platform::InputDevice{"fake-mic"};
  std::optional<std::string> server_error;  // the sound system cannot be reached at all
  platform::InputConfig config{48000, 2, platform::SampleFormat::F32};
  std::optional<std::string> config_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  // Delivered on the caller's thread as soon as play() succeeds (empty: nothing arrives).
  std::vector<float> first_block_f32;
  std::vector<std::int16_t> first_block_i16;
  std::vector<std::uint16_t> first_block_u16;

  // --- what happened ---
  int streams_built() const { return *built_; }
  int streams_alive() const { return *alive_; }

  // Pushes a block into the live stream's data callback (nothing when no stream is live).
  void push_f32(const std::vector<float>& block);
  void push_i16(const std::vector<std::int16_t>& block);
  void push_u16(const std::vector<std::uint16_t>& block);
  // Calls the live stream's error callback.
  void fail_stream(const std::string& text);

  Result<std::optional<platform::InputDevice>> default_input_device() override;
  Result<platform::InputConfig> default_input_config(const platform::InputDevice& device) override;
  Result<std::unique_ptr<platform::AudioStream>> build_input_stream_f32(const platform::InputDevice&,
                                                                        const platform::InputConfig&,
                                                                        DataCallback<float> on_data,
                                                                        ErrorCallback on_error) override;
  Result<std::unique_ptr<platform::AudioStream>> build_input_stream_i16(const platform::InputDevice&,
                                                                        const platform::InputConfig&,
                                                                        DataCallback<std::int16_t> on_data,
                                                                        ErrorCallback on_error) override;
  Result<std::unique_ptr<platform::AudioStream>> build_input_stream_u16(const platform::InputDevice&,
                                                                        const platform::InputConfig&,
                                                                        DataCallback<std::uint16_t> on_data,
                                                                        ErrorCallback on_error) override;

  struct Live {
    std::mutex mutex;
    DataCallback<float> f32;
    DataCallback<std::int16_t> i16;
    DataCallback<std::uint16_t> u16;
    ErrorCallback error;
  };

 private:
  std::shared_ptr<Live> live_ = std::make_shared<Live>();
  std::shared_ptr<int> built_ = std::make_shared<int>(0);
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace brindlex::testing
