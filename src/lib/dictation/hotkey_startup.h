#pragma once
// Start-up pieces of the hotkey for the desktop shell. The program makes the hotkey service
// (app.services.hotkeys) and the microphone (app.services.audio) before these run.
namespace brindlex {

struct StartupHooks;

// create_services: makes the dictation module's state (app.dictation) unless the App has it, the
// coordinator channel, and installs the edge handler on app.services.hotkeys.
// register_hotkey: register_startup_hotkey_and_coordinator.
void install_hotkey_startup(StartupHooks& hooks);

}  // namespace brindlex
