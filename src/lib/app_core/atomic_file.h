#pragma once
// Whole-file storage for the data folder: private folders (0700), private files (0600) and
// saves that never leave a half-written file behind: the content goes to a temporary file in
// the same folder, is flushed to disk and then renamed over the old file. A save that fails
// at any point leaves the previous file as it was.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/private_folder.h"
#include "common/result.h"

namespace brindlex {

// Replaces the whole file with the content atomically; the file ends up with mode 0600.
// The failure is the system's error text.
// A symbolic link is followed: the file it names is replaced, and the link stays.
Status write_file_atomically(const std::filesystem::path& file, std::string_view content);
// The same for the path itself: a link there is replaced by the new file, never written through.
Status replace_file_atomically(const std::filesystem::path& file, std::string_view content);

// Removes the temporary files that write_file_atomically left in the folder when its writer was
// killed mid-save. A temporary file is named ".<file>.tmp-<pid>-<random>" and its writer holds an
// flock on it until it is renamed into place, so a file whose lock is free has no writer any more.
// Other files, and temporary files of a writer still at work (in this or another process), are
// left alone. Failures are skipped: an entry that cannot be checked stays. Returns how many were
// removed.
std::size_t remove_stale_temporary_files(const std::filesystem::path& folder);

// Reads the whole file. A missing file is no value; every other failure is the system's text, or
// "not a regular file", or "the file is larger than {} MiB" past max_bytes (whole MiB).
inline constexpr std::size_t kWholeFileMaxBytes = std::size_t{64} << 20;
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& file,
                                                   std::size_t max_bytes = kWholeFileMaxBytes);

#ifdef BRINDLEX_TEST_HOOKS
// Test hook: while set, write_file_atomically fails after writing this many bytes of the
// temporary file, as a full disk would (the previous file must survive). Negative: off.
void set_atomic_write_failure_after_bytes(long long bytes);
#endif

}  // namespace brindlex
