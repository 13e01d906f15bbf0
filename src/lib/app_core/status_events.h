#pragma once
// Events to the pages and the error report of a failed dictation. Every function here may be
// called from any thread and never fails: the work is posted to the main thread's queue (the
// same queue as the HUD jobs, so "HUD shown, then status sent" keeps its order).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_core/app.h"
#include "app_core/library_files.h"

namespace brindlex {

inline constexpr std::string_view kRecordingStatusEvent = "recording-status";
inline constexpr std::string_view kRecordingErrorEvent = "recording-error";
inline constexpr std::string_view kRecordingNoticeEvent = "recording-notice";

// Sends a named event with a JSON payload to every window. Failures are ignored.
void emit_event(App& app, std::string_view event, const nlohmann::json& payload);

// "recording-status" with the status text ("recording…", "transcribing…", "formatting…", "done").
void emit_recording_status(App& app, std::string_view status);

// Logs "ERROR: " + message, hides the HUD, writes the message to standard error and sends
// "recording-error" with the message; unless the main window is the active window (one covered
// by the application the user dictates into is not), the desktop's notification service shows
// the message too. No status event.
void report_error(App& app, std::string_view message);
// The same report, leaving the HUD as it is and sent as "recording-notice": for a refusal while a
// dictation is still pending, whose HUD and page must go on showing that run.
void report_error_keeping_hud(App& app, std::string_view message);
// The same report for a dictation that goes on without something: the HUD stays, and the event is
// "recording-notice", which does not end the run on the page.
void report_notice(App& app, std::string_view message);
// The notice that a library file cannot be read and a dictation goes on without it: each
// dictation tells the pages, but the desktop shows it once per version of the file (its size and
// time of change), not on every dictation that finds the file so.
void report_unreadable_library_file(App& app, LibraryFile file, std::string_view message);

// The detail when it has a character that is not white space (returned untrimmed), else the fallback.
std::string detail_or_fallback(const std::optional<std::string>& detail, std::string_view fallback);

}  // namespace brindlex
