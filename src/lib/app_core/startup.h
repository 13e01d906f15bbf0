#pragma once
// The shell's part of start-up that needs no platform implementation: the set-up step, the
// window and tray events. The program (src/app/program.cpp) builds the services and runs these.
//
// Start-up pieces that other modules own are plugged in through StartupHooks: each module
// has an install_<module>_startup(StartupHooks&) function, called from the program's
// install_startup_modules (src/app/program.cpp, the one list to extend). A hook keeps whatever
// it owns alive in its lambda's captures; the hooks live until run() returns.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/app.h"
#include "common/result.h"

namespace brindlex {

// What a restart finds when it asks to hold the dictations.
enum class DictationHold {
  held,       // none in flight, and none starts any more
  in_flight,  // a recording, or one being transcribed, cleaned up or pasted
  finishing,  // delivered; the user's clipboard text goes back in a moment
};

struct StartupHooks {
  // Called in order by run() after the shared state exists and before the windows are made:
  // create the services a module owns and set their app.services pointers (hotkey service and
  // coordinator channel included).
  std::vector<std::function<void(App&)>> create_services;
  // First in the set-up step: start the model-availability task on the runtime (keeps no handle).
  std::function<void(App&)> spawn_model_check;
  // Last in the set-up step: clear every hotkey registration, register the saved or first free
  // built-in hotkey and start the coordinator thread; reports its own failures.
  std::function<void(App&)> register_hotkey;
  // Main thread, when "Quit" is chosen, before the event loop ends (e.g. a pending clipboard restore).
  std::vector<std::function<void(App&)>> before_quit;
  // Main thread, before a restart: `held` once no dictation is in flight; from then on none
  // starts until release_dictations. Null: nothing to wait for.
  std::function<DictationHold(App&)> hold_dictations;
  std::function<void(App&)> release_dictations;
};

// The set-up step, once on the main thread after both windows exist. The tray is made by the
// shell before this runs (its failure is fatal there).
Status setup_hook(App& app, StartupHooks& hooks);

// Window-event handler for a close request: true when the close is refused (window "main",
// which is hidden instead); other windows are left to the shell.
bool on_close_requested(App& app, std::string_view window_label);

// A second start of the program and the tray item "open": show, unminimise, focus "main".
void on_second_instance(App& app);
void bring_main_window_forward(App& app);

// Tray menu: "open" brings the main window forward, "quit" exits with code 0, others nothing.
inline constexpr std::string_view kTrayTitleId = "brindlex-title";
inline constexpr std::string_view kTrayOpenId = "open";
inline constexpr std::string_view kTrayQuitId = "quit";
void on_tray_menu(App& app, std::string_view item_id, const StartupHooks* hooks = nullptr);

// Quit's clean-up: the before_quit hooks, in order (main thread).
void run_quit_cleanup(App& app, const StartupHooks* hooks);

// The restart after an installed update (main thread): once no dictation is in flight (one that
// is, is delivered first, and the page hears kRestartWaitEvent while it waits), Quit's clean-up
// runs and the process restarts. `done` gets the restart's result once.
inline constexpr std::string_view kRestartWaitEvent = "update-restart-waiting";
extern const std::string_view kRestartWaitText;
inline constexpr std::chrono::milliseconds kRestartWaitPoll{100};
void restart_after_dictation(App& app, const StartupHooks* hooks, std::function<void(Status)> done);

}  // namespace brindlex
