#pragma once
// File steps of the per-user install: whole-file writes and link switches by rename, and the
// names of half-made folders, which carry the process id of their maker.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brindlex {

// Half-made folders under versions/: an unpack in progress, and folders set aside by older installs.
inline constexpr std::string_view kIncomingPrefix = ".incoming-";
inline constexpr std::string_view kSetAsidePrefix = ".old-";

// "<pid>-<random>": unique among processes and calls.
std::string unique_suffix();
// The process id a "<prefix><pid>-<random>" name carries, or nullopt.
std::optional<int> maker_pid(std::string_view name, std::string_view prefix);
// False only when the process has certainly ended.
bool process_may_be_running(int pid);

// Writes `content` to `path` through a temporary file in the same folder, fsync and a rename.
Status write_file_atomically(const std::filesystem::path& path, const std::string& content, unsigned mode);
// Points `link` at `target` by renaming a new link over the old one, then syncs the folder.
Status replace_link(const std::filesystem::path& link, const std::string& target);
// Flushes a folder's entries (a rename in it) to disk.
void sync_folder(const std::filesystem::path& folder);

}  // namespace brindlex
