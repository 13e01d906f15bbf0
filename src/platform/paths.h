#pragma once
#include <filesystem>
#include <optional>

#include "common/result.h"

namespace brindlex::platform {

// Where the application keeps its files.
class Paths {
 public:
  virtual ~Paths() = default;
  // The one data folder (created 0700 on first use): $APPDATA/<identifier>, else
  // $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
  virtual Result<std::filesystem::path> data_folder() = 0;
  // The user's download folder (XDG download directory, else ~/Downloads).
  virtual Result<std::filesystem::path> downloads_folder() = 0;
};

}  // namespace brindlex::platform
