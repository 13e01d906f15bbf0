#include "dictation/hotkey_startup.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app_core/startup.h"
#include "dictation/dictation_state.h"
#include "dictation/hotkey_coordinator.h"
#include "platform/linux/pulse_audio_capture.h"
#include "platform/linux/x11_hotkey_service.h"

namespace brindlex {

#ifdef BRINDLEX_TEST_HOOKS
namespace {

// Test builds: BRINDLEX_TEST_RECORDING_LIMIT_MS="WARNING,GRACE" shortens the recording limit, so
// that end-to-end tests can let it run out.
void apply_test_recording_limit(App& app) {
  const char* value = std::getenv("BRINDLEX_TEST_RECORDING_LIMIT_MS");
  if (value == nullptr) return;
  const std::string text(value);
  const auto comma = text.find(',');
  if (comma == std::string::npos) return;
  try {
    const long warning = std::stol(text.substr(0, comma));
    const long grace = std::stol(text.substr(comma + 1));
    if (warning <= 0 || grace <= 0) return;
    set_recording_limit_times(app, {std::chrono::milliseconds(warning), std::chrono::milliseconds(grace)});
  } catch (const std::exception&) {
  }
}

}  // namespace
#endif

void install_hotkey_startup(StartupHooks& hooks) {
  // Shared by every copy of the hook, so the services live as long as the hooks do.
  struct Owned {
    std::unique_ptr<platform::X11HotkeyService> hotkeys;
    std::unique_ptr<platform::PulseAudioCapture> audio;
  };
  auto owned = std::make_shared<Owned>();
  hooks.create_services.push_back([owned](App& app) {
    if (!app.dictation) app.dictation = std::make_shared<DictationState>();
    if (!owned->hotkeys) owned->hotkeys = std::make_unique<platform::X11HotkeyService>();
    if (!owned->audio) owned->audio = std::make_unique<platform::PulseAudioCapture>();
    app.services.hotkeys = owned->hotkeys.get();
    app.services.audio = owned->audio.get();
    install_hotkey_edge_handler(app);
#ifdef BRINDLEX_TEST_HOOKS
    apply_test_recording_limit(app);
#endif
  });
  hooks.register_hotkey = [](App& app) { register_startup_hotkey_and_coordinator(app); };
}

}  // namespace brindlex
