#pragma once
// Everything the dictation module keeps while the program runs, in one object owned by the App
// (App::dictation): made where the App is made (the hotkey start-up piece, a test's TestApp), so a
// fresh App starts with fresh state. Commands, tasks and the coordinator thread reach it through
// dictation_state(app); each piece keeps its own lock or atomic.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_core/app.h"
#include "app_core/recording_buffer.h"
#include "dictation/key_edge_channel.h"
#include "dictation/provider_health.h"
#include "platform/audio_capture.h"
#include "platform/hotkey_service.h"

namespace brindlex::platform {
class TimerHandle;
}

namespace brindlex {

class Delivery;

// The main window's hotkey capture (dictation/hotkey_capture.h). Main thread only.
struct HotkeyCapture {
  std::uint64_t number = 0;                          // of the running capture; 0 while none runs
  std::uint64_t last_number = 0;                     // the last one handed out
  std::shared_ptr<platform::TimerHandle> timer;      // its time limit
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

// The hotkey coordinator's record: the receiving end until the coordinator thread takes it.
// Shared with that thread, which clears `running` when it ends.
struct CoordinatorSlot {
  std::mutex mutex;
  bool handler_installed = false;
  bool running = false;
  std::shared_ptr<KeyEdgeReceiver> parked;
};

// The hotkey recording limit (dictation/hotkey_coordinator.h).
struct RecordingLimitTimes {
  std::chrono::milliseconds warning{270'000};  // until "recording-ending"
  std::chrono::milliseconds grace{30'000};     // from the warning until the finish
};

// What tests and test builds may change in the coordinator.
struct CoordinatorSeams {
  std::mutex mutex;
  RecordingLimitTimes times;
  // Run by finish_recording once it claimed a session; null: the pipeline's hotkey entry.
  std::function<void(App&)> pipeline_starter;
};

// The hotkey in force (dictation/hotkey_spec.h), written right after a registration succeeded.
struct HotkeyRecords {
  std::mutex label_mutex;
  std::string active_label;
  std::mutex shortcut_mutex;
  std::optional<platform::Shortcut> registered;
};

// Recent classified provider failures (dictation/provider_health.h).
struct ProviderHealthBook {
  std::mutex mutex;
  ProviderHealthMap entries;
};

// Which model of each provider's preference list is in use, keyed as the health map.
struct ModelChoiceBook {
  std::mutex mutex;
  std::map<std::pair<std::string, ServiceKind>, std::size_t> indexes;
};

struct DictationState {
  DictationState();
  ~DictationState();
  DictationState(const DictationState&) = delete;
  DictationState& operator=(const DictationState&) = delete;

  std::mutex recorder_mutex;
  Recorder recorder;
  std::mutex pending_template_mutex;
  std::optional<std::string> pending_template;
  PipelineLock pipeline_lock;
  // The hotkey recording session as one word: (session number << 1) | claimed. Number and flag
  // change together, so a finisher claims exactly the session it belongs to (compare-and-swap).
  // Starts as session 0, claimed. Read and change it through dictation/hotkey_coordinator.h.
  std::atomic<std::uint64_t> hotkey_session{1};
  HotkeyCapture hotkey_capture;
  std::shared_ptr<CoordinatorSlot> coordinator = std::make_shared<CoordinatorSlot>();
  CoordinatorSeams coordinator_seams;
  HotkeyRecords hotkey_records;
  ProviderHealthBook provider_health;
  ModelChoiceBook model_choice;
  // The delivery into the focused application (dictation/delivery.h), made on first use from the
  // services set by then.
  std::mutex delivery_mutex;
  std::unique_ptr<Delivery> delivery;
};

inline DictationState& dictation_state(App& app) { return *app.dictation; }
inline const DictationState& dictation_state(const App& app) { return *app.dictation; }

}  // namespace brindlex
