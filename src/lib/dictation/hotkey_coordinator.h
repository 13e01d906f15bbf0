#pragma once
// Push-to-talk: the hotkey handler turns presses and releases into key edges, the coordinator
// thread starts a recording on a press and hands it to the dictation pipeline on the release,
// exactly once per session; a hotkey recording is finished after five minutes at the latest.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app_core/app.h"
#include "common/result.h"
#include "dictation/dictation_state.h"
#include "dictation/key_edge_channel.h"
#include "platform/hotkey_service.h"

namespace brindlex {

// --- Wiring (desktop shell) --------------------------------------------------------------

// Creates the app's coordinator channel and installs `hotkey_edge_handler` (owning the sending
// end) as the handler of app.services.hotkeys. Call once when the services are built, before
// any shortcut is registered. Safe to call again (does nothing).
void install_hotkey_edge_handler(App& app);

// The set-up step's hotkey part, on the main thread, after the start-up log line: clears every
// registration, registers the saved hotkey ("windows_hotkey_spec") or the first free built-in,
// logging each attempt, and starts the coordinator thread once a hotkey is registered. When
// every built-in is taken it reports that; a later successful `set_hotkey` starts the thread.
// Installs the handler first if `install_hotkey_edge_handler` was not called. Never fails.
void register_startup_hotkey_and_coordinator(App& app);

// --- The pieces ----------------------------------------------------------------------------

// The handler given to the hotkey service: logs "shortcut fired: Down|Up" and sends the edge.
platform::HotkeyService::Handler hotkey_edge_handler(App& app, KeyEdgeSender sender);

// The coordinator thread's body; returns when the channel closes.
void run_hotkey_coordinator(App& app, KeyEdgeReceiver receiver);

// Starts the coordinator thread with the app's parked receiving end unless it runs already.
// Reports "Could not start the Windows hotkey coordinator: {}" when the thread cannot start.
// Returns whether a coordinator runs afterwards.
bool ensure_hotkey_coordinator_started(App& app);
bool hotkey_coordinator_running(App& app);

// Claims the current hotkey session and starts the pipeline, or logs that it was claimed.
void finish_recording(App& app);

// The five-minute limit of hotkey session `session`: warns with "recording-ending" (30) after
// the warning delay, finishes the recording after the grace delay unless finished already.
void enforce_recording_limit(App& app, std::uint64_t session);

// Command `set_hotkey`: parses, registers, replaces the previous shortcut, stores the text
// under "windows_hotkey_spec", and answers the display form; or a message. When storing fails,
// the previous shortcut is registered again and the store's message is the answer.
Result<std::string> set_hotkey(App& app, std::string_view spec);

// --- Session state -------------------------------------------------------------------------

// The session number and its claimed flag live in one atomic word of DictationState so that a
// finisher claims exactly the session it belongs to.
std::uint64_t recording_session(const DictationState& state);
bool session_claimed(const DictationState& state);

// Claims the current session if nobody has: true for the one caller that claimed it. Used by
// finish_recording (the release) and by the page's Stop.
bool claim_current_hotkey_session(DictationState& state);
// Claims session `session` only: false when it is claimed already or a newer one started.
bool claim_hotkey_session(DictationState& state, std::uint64_t session);
// A hotkey start: the next session number, unclaimed; returns that number.
std::uint64_t start_hotkey_session(DictationState& state);

// --- Seams for tests -----------------------------------------------------------------------

void set_recording_limit_times(App& app, RecordingLimitTimes times);
RecordingLimitTimes recording_limit_times(App& app);

// What `finish_recording` runs (on the runtime) once it claimed a session; the pipeline's
// hotkey entry by default.
void set_hotkey_pipeline_starter(App& app, std::function<void(App&)> starter);

}  // namespace brindlex
