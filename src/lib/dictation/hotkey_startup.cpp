#include "dictation/hotkey_startup.h"

#include <memory>

#include "app_core/startup.h"
#include "dictation/hotkey_coordinator.h"
#include "platform/linux/pulse_audio_capture.h"
#include "platform/linux/x11_hotkey_service.h"

namespace brindlex {

void install_hotkey_startup(StartupHooks& hooks) {
  // Shared by every copy of the hook, so the services live as long as the hooks do.
  struct Owned {
    std::unique_ptr<platform::X11HotkeyService> hotkeys;
    std::unique_ptr<platform::PulseAudioCapture> audio;
  };
  auto owned = std::make_shared<Owned>();
  hooks.create_services.push_back([owned](App& app) {
    if (!owned->hotkeys) owned->hotkeys = std::make_unique<platform::X11HotkeyService>();
    if (!owned->audio) owned->audio = std::make_unique<platform::PulseAudioCapture>();
    app.services.hotkeys = owned->hotkeys.get();
    app.services.audio = owned->audio.get();
    install_hotkey_edge_handler(app);
  });
  hooks.register_hotkey = [](App& app) { register_startup_hotkey_and_coordinator(app); };
}

}  // namespace brindlex
