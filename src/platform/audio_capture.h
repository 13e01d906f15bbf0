#pragma once
// Sketch: the microphone module refines this interface.
namespace brindlex::platform {

// A live input stream; destroying it stops the capture.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
};

class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
};

}  // namespace brindlex::platform
