#pragma once
// The dictation pipeline: one finished recording (or one queued template body) becomes text pasted
// into the focused application. One run at a time (DictationState::pipeline_lock, first come first served).
//
// Every entry here blocks until the run ends (lock, network requests, the paste): call them from the
// runtime's blocking pool, never from the main thread or an asynchronous worker.
#include <string>
#include <string_view>

#include "app_core/app.h"
#include "common/result.h"

namespace brindlex {

// The log lines of a snippet match start with these; they quote what the user dictated, so the
// diagnostic report finds them by the same prefixes to leave that text out.
inline constexpr std::string_view kSnippetFiredLogPrefix = "snippet fired: ";
inline constexpr std::string_view kSnippetNearMissLogPrefix = "snippet near miss: ";

class PipelinePorts;
class TranscriptPasses;

// Hotkey road. Called by finish_recording once it has claimed the session: spawns
// finish_recording_task on the runtime's blocking pool and returns at once.
void spawn_hotkey_pipeline(App& app);

// Runs the pipeline; a failure hides the HUD and is reported through report_error ("ERROR: " log
// line, "recording-error").
void finish_recording_task(App& app);
void finish_recording_task(App& app, PipelinePorts& ports, const TranscriptPasses& passes);

// Command road (stop_recording, insert_template): runs the pipeline; a failure hides the HUD and is
// returned unchanged, with no log line and no "recording-error". Success: the shown text (the
// output when "show_latest_result" is on, else the empty text).
Result<std::string> process_recording(App& app);
Result<std::string> process_recording(App& app, PipelinePorts& ports, const TranscriptPasses& passes);

// One run: lock, pending template or recording, transcription with failover, local text passes,
// cleanup with failover and the refusal check, delivery on the main thread. Reports nothing itself.
Result<std::string> run_pipeline(App& app);
Result<std::string> run_pipeline(App& app, PipelinePorts& ports, const TranscriptPasses& passes);

}  // namespace brindlex
