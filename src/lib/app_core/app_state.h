#pragma once
// The shared dictation state, created once at start-up and shared by commands, tasks and threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/recording_buffer.h"
#include "app_core/serial_queue.h"
#include "platform/audio_capture.h"

namespace brindlex::platform {
class TimerHandle;
}

namespace brindlex {

// The main window's hotkey capture (dictation/hotkey_capture.h). Main thread only.
struct HotkeyCapture {
  std::uint64_t number = 0;       // of the running capture; 0 while none runs
  std::uint64_t last_number = 0;  // the last one handed out
  std::shared_ptr<platform::TimerHandle> timer;  // its time limit
  std::function<void(std::string_view why)> on_end;  // answers the page's begin call
};

// The capture slot and the audio format of the current or last recording.
struct Recorder {
  std::unique_ptr<platform::AudioStream> stream;  // present exactly while a recording is live
  std::shared_ptr<std::mutex> samples_mutex = std::make_shared<std::mutex>();
  // What was recorded, already mixed down and resampled to 16 kHz as it arrived.
  std::shared_ptr<RecordingBuffer> samples = std::make_shared<RecordingBuffer>();
  std::shared_ptr<std::atomic<bool>> audio_arrived = std::make_shared<std::atomic<bool>>(false);
  // Set when the live stream stopped for good (the sound server went away): it records nothing more.
  std::shared_ptr<std::atomic<bool>> stream_failed = std::make_shared<std::atomic<bool>>(false);
  std::uint32_t sample_rate = 16000;
  std::uint16_t channels = 1;
};

// One permit, granted in the order it was asked for; may be released from another thread.
class PipelineLock {
 public:
  bool try_acquire();
  void acquire();  // blocks until the permit is free, first come first served
  void release();
  bool is_held() const;
  std::uint64_t waiting() const;  // callers blocked in acquire()

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

struct AppState {
  std::mutex recorder_mutex;
  Recorder recorder;
  std::mutex pending_template_mutex;
  std::optional<std::string> pending_template;
  PipelineLock pipeline_lock;
  // The hotkey recording session as one word: (session number << 1) | claimed. Number and flag
  // change together, so a finisher claims exactly the session it belongs to (compare-and-swap).
  // Starts as session 0, claimed. Read and change it through dictation/hotkey_coordinator.h.
  std::atomic<std::uint64_t> hotkey_session{1};
  // Page commands that may wait on the keyring or the sound server: off the main thread, one at
  // a time in the order they were called (CommandTable::add_worker).
  SerialQueue command_queue;
  HotkeyCapture hotkey_capture;
  // The notice that a new version could not start and the one before it was restored: kept until
  // a page listens for it, however long the page takes to get there.
  std::mutex owed_update_notice_mutex;
  std::string owed_update_notice;
};

}  // namespace brindlex
