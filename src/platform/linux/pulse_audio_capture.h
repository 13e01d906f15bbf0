#pragma once
// Audio capture through the PulseAudio client library (also served by PipeWire's pulse server):
// one threaded main loop and one context per capture object, a record stream per recording on
// the default source in the source's own sample format when we take it, else in float (the
// server converts).
#include <memory>
#include <string>

#include "platform/audio_capture.h"

namespace brindlex::platform {

class PulseAudioCapture : public AudioCapture {
 public:
  // An empty server means the library's default ($PULSE_SERVER, else the user's server).
  explicit PulseAudioCapture(std::string server = {});
  ~PulseAudioCapture() override;
  PulseAudioCapture(const PulseAudioCapture&) = delete;
  PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

  Result<std::optional<InputDevice>> default_input_device() override;
  Result<InputConfig> default_input_config(const InputDevice& device) override;
  Result<std::unique_ptr<AudioStream>> build_input_stream_f32(const InputDevice& device, const InputConfig& config,
                                                              DataCallback<float> on_data,
                                                              ErrorCallback on_error) override;
  Result<std::unique_ptr<AudioStream>> build_input_stream_i16(const InputDevice& device, const InputConfig& config,
                                                              DataCallback<std::int16_t> on_data,
                                                              ErrorCallback on_error) override;
  Result<std::unique_ptr<AudioStream>> build_input_stream_u16(const InputDevice& device, const InputConfig& config,
                                                              DataCallback<std::uint16_t> on_data,
                                                              ErrorCallback on_error) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace brindlex::platform
