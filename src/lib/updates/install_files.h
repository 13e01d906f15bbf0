#pragma once
// File steps of the per-user install: whole-file writes and link switches by rename, the names
// of half-made folders and temporary files, which carry the process id of their maker, bounded
// reads of the small files it keeps, and the lock that orders installs and starts.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brindlex {

// Half-made folders under versions/: an unpack in progress, and folders set aside by older installs.
inline constexpr std::string_view kIncomingPrefix = ".incoming-";
inline constexpr std::string_view kSetAsidePrefix = ".old-";

// The most a small file of the install (the record, a version file) may hold.
inline constexpr std::size_t kMaxSmallFileBytes = 64 * 1024;

// A folder name under versions/ that a record or link may name: letters, digits, '.', '_', '+'
// and '-', starting with a letter or digit (so never "..", a hidden half-made folder or a path).
bool is_plain_version_name(std::string_view name);

// Reads a small file without following a link at its own name and without waiting on a FIFO:
// only a regular file of at most `max_bytes`. A missing file is no value; anything else that
// is not such a file fails with the reason.
Result<std::optional<std::string>> read_small_regular_file(const std::filesystem::path& path,
                                                           std::size_t max_bytes = kMaxSmallFileBytes);

// An exclusive lock between processes on the install root (flock on the folder itself), held
// around every change of versions/, `current` and the record. Released when it goes away.
class InstallLock {
 public:
  // Waits at most `bound` for a process that holds it (a stopped process may never let go).
  static Result<InstallLock> acquire(const std::filesystem::path& root,
                                     std::chrono::milliseconds bound = std::chrono::seconds(10));
  InstallLock(InstallLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock();

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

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

// Every rename of the install goes through here, so a test build can stop or kill a process
// right after any one of them, as a crash at that point would (BRINDLEX_TEST_RENAME_STEP, see
// install_files.cpp).
int rename_step(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags = 0);

}  // namespace brindlex
