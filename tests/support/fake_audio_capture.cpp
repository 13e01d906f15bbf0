/*
 * Stands in for a capture device: a build call parks the caller's callbacks in a shared Live
 * block, and the push calls hand blocks to the callback parked there. The stream returned by a
 * build call shares that block and empties it when destroyed, after which pushes do nothing. An
 * injected error ends the matching call first. Set play_error before building, since the stream
 * takes its own copy; the first blocks are read only when play() runs.
 */
#include "support/fake_audio_capture.h"

#include <span>

namespace brindlex::testing {
namespace {

class FakeStream : public platform::AudioStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioCapture::Live> live, std::shared_ptr<int> alive,
             std::optional<std::string> play_error, std::function<void()> on_play)
      : live_(std::move(live)),
        alive_(std::move(alive)),
        play_error_(std::move(play_error)),
        on_play_(std::move(on_play)) {
    ++*alive_;
  }
  ~FakeStream() override {
    // Live and the counter are held by shared pointers, so a stream can be destroyed after the
    // fake itself is gone. The slots are cleared together whichever format was built: with two
    // streams on one fake, destroying either one silences both.
    --*alive_;
    std::lock_guard lock(live_->mutex);
    live_->f32 = nullptr;
    live_->i16 = nullptr;
    live_->u16 = nullptr;
    live_->error = nullptr;
  }
  Status play() override {
    // The error is checked before the first block, so a stream that fails to start delivers
    // nothing by itself.
    if (play_error_) return fail(*play_error_);
    if (on_play_) on_play_();
    return {};
  }

 private:
  std::shared_ptr<FakeAudioCapture::Live> live_;
  std::shared_ptr<int> alive_;
  std::optional<std::string> play_error_;
  std::function<void()> on_play_;
};

}  // namespace

FakeAudioCapture::FakeAudioCapture() = default;

Result<std::optional<platform::InputDevice>> FakeAudioCapture::default_input_device() {
  if (server_error) return fail(*server_error);
  return device;
}

Result<platform::InputConfig> FakeAudioCapture::default_input_config(const platform::InputDevice&) {
  if (config_error) return fail(*config_error);
  return config;
}

Result<std::unique_ptr<platform::AudioStream>> FakeAudioCapture::build_input_stream_f32(const platform::InputDevice&,
                                                                                        const platform::InputConfig&,
                                                                                        DataCallback<float> on_data,
                                                                                        ErrorCallback on_error) {
  if (build_error) return fail(*build_error);
  // Counted only past the error check, so a refused build leaves streams_built() as it was.
  ++*built_;
  {
    std::lock_guard lock(live_->mutex);
    live_->f32 = std::move(on_data);
    live_->error = std::move(on_error);
  }
  // The lambda keeps the bare this pointer, so the fake must still exist when play() is called. It
  // runs after the lock above is released, as push_f32 takes the same mutex.
  return std::unique_ptr<platform::AudioStream>(std::make_unique<FakeStream>(live_, alive_, play_error, [this] {
    if (!first_block_f32.empty()) push_f32(first_block_f32);
  }));
}

Result<std::unique_ptr<platform::AudioStream>> FakeAudioCapture::build_input_stream_i16(
    const platform::InputDevice&, const platform::InputConfig&, DataCallback<std::int16_t> on_data,
    ErrorCallback on_error) {
  if (build_error) return fail(*build_error);
  ++*built_;
  {
    std::lock_guard lock(live_->mutex);
    live_->i16 = std::move(on_data);
    live_->error = std::move(on_error);
  }
  return std::unique_ptr<platform::AudioStream>(std::make_unique<FakeStream>(live_, alive_, play_error, [this] {
    if (!first_block_i16.empty()) push_i16(first_block_i16);
  }));
}

Result<std::unique_ptr<platform::AudioStream>> FakeAudioCapture::build_input_stream_u16(
    const platform::InputDevice&, const platform::InputConfig&, DataCallback<std::uint16_t> on_data,
    ErrorCallback on_error) {
  if (build_error) return fail(*build_error);
  ++*built_;
  {
    std::lock_guard lock(live_->mutex);
    live_->u16 = std::move(on_data);
    live_->error = std::move(on_error);
  }
  return std::unique_ptr<platform::AudioStream>(std::make_unique<FakeStream>(live_, alive_, play_error, [this] {
    if (!first_block_u16.empty()) push_u16(first_block_u16);
  }));
}

void FakeAudioCapture::push_f32(const std::vector<float>& block) {
  // The callback runs with the mutex held, so a stream being destroyed on another thread waits
  // until the block is delivered. The mutex is not recursive: the callback must not push a block
  // or destroy the stream.
  std::lock_guard lock(live_->mutex);
  if (live_->f32) live_->f32(std::span<const float>(block));
}

void FakeAudioCapture::push_i16(const std::vector<std::int16_t>& block) {
  std::lock_guard lock(live_->mutex);
  if (live_->i16) live_->i16(std::span<const std::int16_t>(block));
}

void FakeAudioCapture::push_u16(const std::vector<std::uint16_t>& block) {
  std::lock_guard lock(live_->mutex);
  if (live_->u16) live_->u16(std::span<const std::uint16_t>(block));
}

void FakeAudioCapture::fail_stream(const std::string& text) {
  std::lock_guard lock(live_->mutex);
  if (live_->error) live_->error(text);
}

}  // namespace brindlex::testing
