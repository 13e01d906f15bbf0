#pragma once
// Private folders for the user's data: created with mode 0700, the missing parents included.
#include <filesystem>

#include "common/result.h"

namespace brindlex {

// Creates the folder and any missing parents; folders it creates get mode 0700. An existing
// folder is fine. The failure is the system's error text.
Status ensure_private_folder(const std::filesystem::path& folder);

}  // namespace brindlex
