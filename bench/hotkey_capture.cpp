// Figures of the hotkey and the microphone: the time from a hotkey press (XTest, on a private
// Xvfb) to the first captured samples, through the real X11 hotkey service, the coordinator
// thread and PulseAudio; and the time to condition five minutes of 48 kHz stereo into the WAV.
// Run inside scripts/with-test-session (it needs the sound server). Prints figures; never fails
// on them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "dictation/hotkey_coordinator.h"
#include "dictation/hotkey_spec.h"
#include "dictation/recording_wav.h"
#include "integration/dictation/hotkey/private_x_server.h"
#include "platform/linux/pulse_audio_capture.h"
#include "platform/linux/x11_hotkey_service.h"
#include "support/test_app.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

void print_figures(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-44s no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  std::printf("%-44s n=%zu median %.1f ms  min %.1f  max %.1f  spread (max-min) %.1f ms\n", what, ms.size(), median,
              ms.front(), ms.back(), ms.back() - ms.front());
}

// A second silent player at 10 ms latency makes the virtual source deliver as promptly as a
// live microphone does (the session's own feeder plays with the server's default latency).
pid_t start_prompt_feeder() {
  const char* argv[] = {"pacat",        "--playback",   "--device=vmic_sink", "--format=s16le",
                        "--rate=48000", "--channels=2", "--latency-msec=10",  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/zero", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "pacat", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::vector<double> press_to_first_samples(brindlex::testing::OtherClient& keys, brindlex::App& app, int presses) {
  std::vector<double> figures;
  for (int i = 0; i < presses; ++i) {
    dictation_state(app).recorder.audio_arrived->store(false);
    const auto pressed = Clock::now();
    keys.key(brindlex::testing::kControlL, true);
    keys.key(brindlex::testing::kShiftL, true);
    keys.key(brindlex::testing::kSpace, true);
    bool arrived = false;
    while (Clock::now() - pressed < 3s) {
      if (dictation_state(app).recorder.audio_arrived->load()) {
        arrived = true;
        break;
      }
      std::this_thread::sleep_for(200us);
    }
    if (arrived) figures.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
    std::this_thread::sleep_for(150ms);
    keys.key(brindlex::testing::kSpace, false);
    keys.key(brindlex::testing::kShiftL, false);
    keys.key(brindlex::testing::kControlL, false);
    // Wait until the release has finished the session, then pause like a person would.
    const auto released = Clock::now();
    while (!brindlex::session_claimed(dictation_state(app)) && Clock::now() - released < 3s)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(400ms);
  }
  return figures;
}

void bench_hotkey_to_samples() {
  brindlex::testing::PrivateXServer server;
  if (!server.ok()) {
    std::printf("hotkey -> first samples: Xvfb could not be started\n");
    return;
  }
  brindlex::testing::OtherClient keys(server.name());
  brindlex::testing::TestApp t;
  brindlex::platform::X11HotkeyService hotkeys(server.name());
  brindlex::platform::PulseAudioCapture audio;
  if (auto device = audio.default_input_device(); !device || !*device) {
    std::printf("hotkey -> first samples: no sound server (run inside scripts/with-test-session)\n");
    return;
  }
  brindlex::App& app = t.app();
  app.services.hotkeys = &hotkeys;
  app.services.audio = &audio;
  brindlex::set_hotkey_pipeline_starter(app, [](brindlex::App& a) {
    std::lock_guard lock(dictation_state(a).recorder_mutex);
    dictation_state(a).recorder.stream.reset();  // the recording ends here instead of being sent on
  });
  brindlex::register_startup_hotkey_and_coordinator(app);

  print_figures("hotkey press -> first samples (session feeder)", press_to_first_samples(keys, app, 8));
  const pid_t feeder = start_prompt_feeder();
  std::this_thread::sleep_for(500ms);
  press_to_first_samples(keys, app, 1);  // warm-up: the sink takes on the new latency
  print_figures("hotkey press -> first samples (10 ms feeder)", press_to_first_samples(keys, app, 12));
  if (feeder > 0) {
    kill(feeder, SIGTERM);
    waitpid(feeder, nullptr, 0);
  }

  hotkeys.set_handler(nullptr);
  while (brindlex::hotkey_coordinator_running(app)) std::this_thread::sleep_for(1ms);
}

void bench_conditioning() {
  constexpr std::size_t kFrames = 300 * 48000;
  std::vector<float> stereo(kFrames * 2);
  for (std::size_t i = 0; i < kFrames; ++i) {
    // Speech-like: a 200 Hz tone that comes and goes every half second.
    const bool voiced = (i / 24000) % 2 == 0;
    const float s = voiced ? 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 200.0 * i / 48000.0)) : 0.0f;
    stereo[2 * i] = s;
    stereo[2 * i + 1] = s * 0.5f;
  }
  std::vector<double> figures;
  std::size_t bytes = 0;
  for (int run = 0; run < 5; ++run) {
    std::vector<float> copy = stereo;
    const auto start = Clock::now();
    auto wav = brindlex::condition_recording(std::move(copy), 48000, 2);
    figures.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (wav) bytes = wav->size();
  }
  print_figures("condition 300 s of 48 kHz stereo -> WAV", figures);
  std::printf("%-44s %zu bytes (%.1f s at 16 kHz)\n", "  WAV size", bytes, (bytes - 44) / 32000.0);
}

}  // namespace

int main() {
  bench_conditioning();
  bench_hotkey_to_samples();
  return 0;
}
