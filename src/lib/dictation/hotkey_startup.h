#pragma once
// Start-up pieces of the hotkey and the microphone for the desktop shell.
namespace brindlex {

struct StartupHooks;

// create_services: makes the dictation module's state (app.dictation) unless the App has it, the
// X11 hotkey service (app.services.hotkeys), the PulseAudio capture (app.services.audio), the
// coordinator channel and installs the edge handler.
// register_hotkey: register_startup_hotkey_and_coordinator.
void install_hotkey_startup(StartupHooks& hooks);

}  // namespace brindlex
