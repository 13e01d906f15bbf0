#pragma once
// Whole-file storage for the data folder: private folders (0700), private files (0600) and
// saves that never leave a half-written file behind: the content goes to a temporary file in
// the same folder, is flushed to disk and then renamed over the old file. A save that fails
// at any point leaves the previous file as it was.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brindlex {

// Creates the folder and any missing parents; folders it creates get mode 0700. An existing
// folder is fine. The failure is the system's error text.
Status ensure_private_folder(const std::filesystem::path& folder);

// Replaces the whole file with the content atomically; the file ends up with mode 0600.
// The failure is the system's error text.
Status write_file_atomically(const std::filesystem::path& file, std::string_view content);

// Reads the whole file. A missing file is no value; every other failure is the system's text.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& file);

#ifdef BRINDLEX_TEST_HOOKS
// Test hook: while set, write_file_atomically fails after writing this many bytes of the
// temporary file, as a full disk would (the previous file must survive). Negative: off.
void set_atomic_write_failure_after_bytes(long long bytes);
#endif

}  // namespace brindlex
