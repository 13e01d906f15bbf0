#pragma once
// Audio capture from the system's default input device.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brindlex::platform {

// Sample formats a capture device can have. Only F32, I16 and U16 can be captured; the
// others exist so that a refusal can name the device's format.
enum class SampleFormat : std::uint8_t {
  F32,
  I16,
  U16,
  I8,
  I24,
  I32,
  I64,
  U8,
  U24,
  U32,
  U64,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};

// "f32", "i16", "u16", "i8", "i24", "i32", "i64", "u8", "u24", "u32", "u64", "f64", "dsdu8",
// "dsdu16", "dsdu32".
inline std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::I8:
      return "i8";
    case SampleFormat::I24:
      return "i24";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::I64:
      return "i64";
    case SampleFormat::U8:
      return "u8";
    case SampleFormat::U24:
      return "u24";
    case SampleFormat::U32:
      return "u32";
    case SampleFormat::U64:
      return "u64";
    case SampleFormat::F64:
      return "f64";
    case SampleFormat::DsdU8:
      return "dsdu8";
    case SampleFormat::DsdU16:
      return "dsdu16";
    case SampleFormat::DsdU32:
      return "dsdu32";
  }
  return "unknown";
}

// An input device's default configuration.
struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// An opaque reference to one input device, as the backend names it.
struct InputDevice {
  std::string id;
};

// A live input stream; destroying it stops the capture (no callback runs after the destructor
// has returned).
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual Status play() = 0;  // start delivering blocks; the error text is the library's
};

class AudioCapture {
 public:
  // Data callbacks receive one block of interleaved samples on the capture thread.
  template <class T>
  using DataCallback = std::function<void(std::span<const T>)>;
  // A stream that stopped for good (the sound server went away...), with the cause; the stream
  // object stays and delivers nothing more. Called on the capture thread.
  using ErrorCallback = std::function<void(const std::string&)>;

  virtual ~AudioCapture() = default;

  // The default input device, or none when the system has none. Failing means the sound system
  // itself cannot be reached; the text is the cause ("the sound server is not running (…)").
  virtual Result<std::optional<InputDevice>> default_input_device() = 0;
  // The device's own sample rate and channel count, and the sample format to capture in: the
  // device's own, or, where the sound system converts and the device's own is not F32, I16 or
  // U16, one of those.
  virtual Result<InputConfig> default_input_config(const InputDevice& device) = 0;

  // Build a stream in the given format (the configuration's format must match); errors carry
  // the library's text.
  virtual Result<std::unique_ptr<AudioStream>> build_input_stream_f32(const InputDevice& device,
                                                                      const InputConfig& config,
                                                                      DataCallback<float> on_data,
                                                                      ErrorCallback on_error) = 0;
  virtual Result<std::unique_ptr<AudioStream>> build_input_stream_i16(const InputDevice& device,
                                                                      const InputConfig& config,
                                                                      DataCallback<std::int16_t> on_data,
                                                                      ErrorCallback on_error) = 0;
  virtual Result<std::unique_ptr<AudioStream>> build_input_stream_u16(const InputDevice& device,
                                                                      const InputConfig& config,
                                                                      DataCallback<std::uint16_t> on_data,
                                                                      ErrorCallback on_error) = 0;
};

}  // namespace brindlex::platform
