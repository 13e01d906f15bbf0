#pragma once
// The application log "brindlex.log" in the data folder: one "[seconds] message" line per
// event. Appending never fails for the caller. Once the file holds more than 512 KiB it is cut
// to its last 2000 lines (at line boundaries, working on bytes). One process-wide lock
// serialises appends and trims, so no line is lost or interleaved within this process. The log is
// never opened through a symbolic link, and a trim writes a new file renamed into place.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "app_core/app.h"
#include "common/result.h"

namespace brindlex {

inline constexpr std::string_view kLogFileName = "brindlex.log";
// A symbolic link found in the log's place is renamed to the log's name with this ending.
inline constexpr std::string_view kLogLinkAsideSuffix = ".link";
inline constexpr std::size_t LOG_TRIM_MIN_BYTES = 524289;
inline constexpr std::size_t LOG_KEEP_LINES = 2000;

void append_log(App& app, std::string_view message);
// For callers without the application handle: the data folder from the process environment
// ($APPDATA/<identifier>, else $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>).
void append_log_without_app(std::string_view message);
void trim_log(const std::filesystem::path& log_file);

// Length of the "[digits] " stamp that begins a log entry's first line; 0 for any other line
// (a continuation of a message that holds line feeds). Appends make sure that no continuation
// line of a message starts like this (such a line is written with one leading space), so a
// message can never pass one of its lines off as an entry of its own.
std::size_t log_entry_stamp_length(std::string_view line);

// The log file's path in the data folder (used by the diagnostic report).
Result<std::filesystem::path> log_path(App& app);

}  // namespace brindlex
