/*
 * Records from the sound server's default source and passes the samples to a caller's callback. An
 * Impl holds the main loop's thread and the context; the capture object and its streams share it,
 * so a stream can outlive the capture object. Callers ask for the device, then its config, then
 * build a stream, which stays paused until play. These steps take the loop lock, start
 * asynchronous requests and sleep until a callback on the loop's thread signals. After play,
 * blocks arrive on that thread with the lock held.
 */
#include "platform/linux/pulse_audio_capture.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <string_view>
#include <utility>

namespace brindlex::platform {
namespace {

// Locks the threaded main loop for a scope (callbacks run with this lock held).
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// The format to record a source in. The sound server converts for any stream, so a stream asks
// for the source's own format when we take it (no conversion at all) and for float otherwise:
// 24- and 32-bit integers lose nothing that matters for speech in 32-bit float.
std::optional<SampleFormat> capture_format_for(pa_sample_format_t f) {
  // The result gives the kind of sample and not its byte order: S16LE and S16BE both give I16, and
  // the stream is later opened in the machine's own order.
  switch (f) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_ALAW:  // companded 8-bit: converted to 16-bit
    case PA_SAMPLE_ULAW:
      return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
    case PA_SAMPLE_U8:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::F32;
    default:
      return std::nullopt;
  }
}

}  // namespace

struct PulseAudioCapture::Impl {
  std::string server;
  pa_threaded_mainloop* loop = nullptr;
  // Made on first use by ensure_context and kept after a failed connect, so its error code can
  // still be read; the next call replaces it.
  pa_context* context = nullptr;

  ~Impl() {
    if (loop == nullptr) return;
    // Stopped first and without the lock: this waits for the loop's thread to end, so no callback
    // runs while the context is taken down. For the same reason the last owner must not be
    // released on that thread.
    pa_threaded_mainloop_stop(loop);
    if (context != nullptr) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    pa_threaded_mainloop_free(loop);
  }

  std::string last_error() const {
    return context != nullptr ? pa_strerror(pa_context_errno(context)) : "no connection to the sound server";
  }

  // Why the sound server cannot be used, as a cause a user understands.
  std::string unreachable(std::string_view detail) const {
    const int code = context != nullptr ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED;
    if (code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_NOENTITY) {
      return "the sound server is not running (" + std::string(detail) + ")";
    }
    return "could not connect to the sound server (" + std::string(detail) + ")";
  }

  // With the loop locked and a context: waits for `done` to hold, at most `limit`; false when
  // the time ran out (a server that accepts but never answers must not hang a recording).
  template <class Done>
  bool wait_until(Done done, pa_usec_t limit = 5'000'000) {
    if (done()) return true;
    struct Timer {
      pa_threaded_mainloop* loop;
      bool expired = false;
    } timer{loop};
    // The limit is in microseconds, so the default is 5 seconds from now. Waiting gives up the
    // lock so that callbacks can run, and any signal on the loop wakes it, which is why the
    // condition is tested again each time.
    pa_time_event* event = pa_context_rttime_new(
        context, pa_rtclock_now() + limit,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
          auto* t = static_cast<Timer*>(userdata);
          t->expired = true;
          pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop);
    // The event points at a local, so it is removed before that local goes out of scope, whether
    // or not it has fired.
    if (event != nullptr) pa_threaded_mainloop_get_api(loop)->time_free(event);
    // Tested once more instead of looking at expired: a condition met just as the time ran out
    // still counts as success.
    return done();
  }

  static void on_context_state(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<Impl*>(userdata)->loop, 0);
  }

  // With the loop locked: a ready context, connecting (again) when needed.
  Status ensure_context() {
    if (loop == nullptr) return fail("the sound server's main loop could not be started");
    if (context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY) return {};
    if (context != nullptr) {
      // The callback is cleared first, since disconnecting changes the state and would call it for
      // a context that is being dropped.
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Brindlex");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "app.brindlex.desktop");
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Brindlex", props);
    pa_proplist_free(props);
    if (context == nullptr) return fail("could not create a sound server context");
    pa_context_set_state_callback(context, &Impl::on_context_state, this);
    // The flag keeps the library from starting a server itself, so one that is not running shows
    // up as an error here or in the wait below.
    if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(unreachable(last_error()));
    }
    // Ends on ready or on a state that is no longer good. Waiting for ready alone would let a
    // refused connection use up the full five seconds.
    const bool settled = wait_until([&] {
      const pa_context_state_t state = pa_context_get_state(context);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return fail("the sound server did not answer");
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return fail(unreachable(last_error()));
    return {};
  }

  // With the loop locked: waits for an operation to end.
  void wait_for(pa_operation* op) {
    if (op == nullptr) return;
    if (!wait_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; })) {
      // The callbacks write to the caller's locals, which may be gone soon after this returns.
      pa_operation_cancel(op);  // its callback will not run any more
    }
    pa_operation_unref(op);
  }

  struct SourceQuery {
    Impl* impl = nullptr;
    bool found = false;
    bool is_monitor = false;  // the monitor of an output: what is playing, not a microphone
    pa_sample_spec spec{};
    std::string default_source;
  };

  static void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<SourceQuery*>(userdata);
    if (info != nullptr && info->default_source_name != nullptr) q->default_source = info->default_source_name;
    pa_threaded_mainloop_signal(q->impl->loop, 0);
  }

  static void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* q = static_cast<SourceQuery*>(userdata);
    // The callback runs with eol 0 for the source, then with a nonzero eol at the end of the list
    // or on an error, when there is nothing to read. So found stays false for an unknown name.
    if (eol == 0 && info != nullptr) {
      q->found = true;
      q->spec = info->sample_spec;
      q->is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    }
    pa_threaded_mainloop_signal(q->impl->loop, 0);
  }

  // With the loop locked.
  Result<SourceQuery> source_info(const std::string& name) {
    SourceQuery q;
    q.impl = this;
    wait_for(pa_context_get_source_info_by_name(context, name.c_str(), &Impl::on_source_info, &q));
    // The wait returns no result, so an unknown name, a failed request and a timeout all end here.
    if (!q.found) return fail(last_error());
    return q;
  }
};

// ---- Streams ------------------------------------------------------------------------------

namespace {

// One recording, connected by build_stream before it is handed out. Its callbacks run on the
// loop's thread with the lock held, so one that blocks holds up the whole loop.
class PulseStream : public AudioStream {
 public:
  using Deliver = std::function<void(const void* data, std::size_t bytes)>;

  PulseStream(std::shared_ptr<PulseAudioCapture::Impl> owner, Deliver deliver, AudioCapture::ErrorCallback on_error)
      : owner_(std::move(owner)), deliver_(std::move(deliver)), on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    if (stream_ == nullptr) return;
    // The lock keeps the loop's thread out while the callbacks are cleared, so none reaches this
    // object afterwards. It is released at the end of the body, before owner_ is dropped, so a
    // last reference can stop the loop without the lock held.
    LoopLock lock(owner_->loop);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // With the loop locked: creates the stream, connected to the source but corked.
  Status connect(const std::string& source, const pa_sample_spec& spec) {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
    stream_ = pa_stream_new_with_proplist(owner_->context, "Dictation", &spec, nullptr, props);
    pa_proplist_free(props);
    if (stream_ == nullptr) return fail(owner_->last_error());
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);                                        // library defaults...
    // At 48000 Hz, mono and 16-bit, 20'000 microseconds are 960 frames of 2 bytes, so fragsize
    // becomes 1920.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));  // ...but 20 ms blocks
    // Starting corked means that no sound is delivered before play; adjusting latency lets the
    // server fit the source to the block size above.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return fail(owner_->last_error());
    const bool settled = owner_->wait_until([&] {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return fail("the sound server did not answer");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(owner_->last_error());
    connected_ = true;
    return {};
  }

  Status play() override {
    LoopLock lock(owner_->loop);
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(owner_->last_error());
    struct Done {
      pa_threaded_mainloop* loop;
      // Stays zero until the server confirms, so a request that timed out counts as a failure.
      int success = 0;
    } done{owner_->loop};
    pa_operation* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* userdata) {
          auto* d = static_cast<Done*>(userdata);
          d->success = success;
          pa_threaded_mainloop_signal(d->loop, 0);
        },
        &done);
    if (op == nullptr) return fail(owner_->last_error());
    owner_->wait_for(op);
    if (!done.success) return fail(owner_->last_error());
    return {};
  }

 private:
  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(s);
    // A failure while connecting is the build's error, not the stream's.
    if (state == PA_STREAM_FAILED && self->connected_ && !self->reported_) {
      // Set so that the error callback runs at most once for a stream.
      self->reported_ = true;
      if (self->on_error_) self->on_error_(self->failure_cause());
    }
    pa_threaded_mainloop_signal(self->owner_->loop, 0);
  }

  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Peek leaves the block in the buffer and drop removes it. A hole has a size but no data and
      // must be dropped too, or the loop would meet it again; with no bytes there is nothing to
      // drop.
      if (pa_stream_peek(s, &data, &bytes) < 0) return;
      if (bytes == 0) return;                            // nothing buffered
      if (data != nullptr) self->deliver_(data, bytes);  // data == nullptr: a hole, skipped
      pa_stream_drop(s);
    }
  }

  // With the loop locked, once the stream failed.
  std::string failure_cause() const {
    const pa_context_state_t server = pa_context_get_state(owner_->context);
    if (!PA_CONTEXT_IS_GOOD(server)) return "the sound server stopped (" + owner_->last_error() + ")";
    return "the microphone stopped delivering sound (" + owner_->last_error() + ")";
  }

  std::shared_ptr<PulseAudioCapture::Impl> owner_;
  Deliver deliver_;
  AudioCapture::ErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  bool connected_ = false;
  bool reported_ = false;
};

template <class T>
PulseStream::Deliver deliver_as(AudioCapture::DataCallback<T> on_data) {
  // The span counts single samples across the channels, not frames: 1920 bytes of 16-bit stereo
  // give 960 samples, which are 480 frames. It points into the library's buffer, which is valid
  // until on_read drops the block, so a callback must copy what it wants to keep.
  return [on_data = std::move(on_data)](const void* data, std::size_t bytes) {
    on_data(std::span<const T>(static_cast<const T*>(data), bytes / sizeof(T)));
  };
}

}  // namespace

// ---- The capture service ------------------------------------------------------------------

PulseAudioCapture::PulseAudioCapture(std::string server) : impl_(std::make_shared<Impl>()) {
  impl_->server = std::move(server);
  impl_->loop = pa_threaded_mainloop_new();
  if (impl_->loop == nullptr) return;
  pa_threaded_mainloop_set_name(impl_->loop, "brindlex-pulse");
  if (pa_threaded_mainloop_start(impl_->loop) < 0) {
    // The thread did not start, so the loop is freed without a stop; the null then makes later
    // calls fail and keeps the destructor off it.
    pa_threaded_mainloop_free(impl_->loop);
    impl_->loop = nullptr;
  }
}

PulseAudioCapture::~PulseAudioCapture() = default;

// Having no microphone is an empty value and not an error; a server that cannot be reached is an
// error.
Result<std::optional<InputDevice>> PulseAudioCapture::default_input_device() {
  if (impl_->loop == nullptr) return fail("the sound server's main loop could not be started");
  LoopLock lock(impl_->loop);
  BRINDLEX_TRY_VOID(impl_->ensure_context());
  Impl::SourceQuery q;
  q.impl = impl_.get();
  impl_->wait_for(pa_context_get_server_info(impl_->context, &Impl::on_server_info, &q));
  if (q.default_source.empty()) return std::optional<InputDevice>();
  auto source = impl_->source_info(q.default_source);
  if (!source) return std::optional<InputDevice>();  // named, but not there
  // With no capture device the server falls back to an output's monitor; recording that would
  // send whatever is playing, so it does not count as a microphone.
  if (source->is_monitor) return std::optional<InputDevice>();
  return std::optional<InputDevice>(InputDevice{q.default_source});
}

Result<InputConfig> PulseAudioCapture::default_input_config(const InputDevice& device) {
  if (impl_->loop == nullptr) return fail("the sound server's main loop could not be started");
  LoopLock lock(impl_->loop);
  BRINDLEX_TRY_VOID(impl_->ensure_context());
  BRINDLEX_TRY(Impl::SourceQuery source, impl_->source_info(device.id));
  // Rate and channel count are passed on as the source has them, and the sample format alone may
  // change: a 24-bit stereo source at 44100 Hz gives 44100, 2 and F32.
  const pa_sample_spec spec = source.spec;
  const auto format = capture_format_for(spec.format);
  if (!format) return fail(std::string("unknown sample format ") + pa_sample_format_to_string(spec.format));
  return InputConfig{spec.rate, static_cast<std::uint16_t>(spec.channels), *format};
}

namespace {

template <class T>
Result<std::unique_ptr<AudioStream>> build_stream(const std::shared_ptr<PulseAudioCapture::Impl>& impl,
                                                  const InputDevice& device, const InputConfig& config,
                                                  pa_sample_format_t format, AudioCapture::DataCallback<T> on_data,
                                                  AudioCapture::ErrorCallback on_error) {
  if (impl->loop == nullptr) return fail("the sound server's main loop could not be started");
  // The cast to 8 bits wraps: 258 channels would become 2 and look valid. The test below therefore
  // checks config.channels itself before it asks the library about the spec.
  pa_sample_spec spec{format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
    return fail("invalid sample format");
  }
  // Declared outside the locked block: if connecting fails, the lock is released first, and the
  // stream's destructor then takes it itself.
  auto stream = std::make_unique<PulseStream>(impl, deliver_as<T>(std::move(on_data)), std::move(on_error));
  {
    LoopLock lock(impl->loop);
    BRINDLEX_TRY_VOID(impl->ensure_context());
    BRINDLEX_TRY_VOID(stream->connect(device.id, spec));
  }
  return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace

Result<std::unique_ptr<AudioStream>> PulseAudioCapture::build_input_stream_f32(const InputDevice& device,
                                                                               const InputConfig& config,
                                                                               DataCallback<float> on_data,
                                                                               ErrorCallback on_error) {
  // NE is the machine's own byte order, so the callback reads plain floats whatever order the
  // source uses.
  return build_stream<float>(impl_, device, config, PA_SAMPLE_FLOAT32NE, std::move(on_data), std::move(on_error));
}

Result<std::unique_ptr<AudioStream>> PulseAudioCapture::build_input_stream_i16(const InputDevice& device,
                                                                               const InputConfig& config,
                                                                               DataCallback<std::int16_t> on_data,
                                                                               ErrorCallback on_error) {
  return build_stream<std::int16_t>(impl_, device, config, PA_SAMPLE_S16NE, std::move(on_data), std::move(on_error));
}

Result<std::unique_ptr<AudioStream>> PulseAudioCapture::build_input_stream_u16(const InputDevice&, const InputConfig&,
                                                                               DataCallback<std::uint16_t>,
                                                                               ErrorCallback) {
  // capture_format_for gives I16 or F32, so a config from default_input_config does not lead here.
  return fail("the sound server has no unsigned 16-bit sample format");
}

}  // namespace brindlex::platform
