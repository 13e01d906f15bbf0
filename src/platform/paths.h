#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "common/identity.h"
#include "common/result.h"

namespace brindlex::platform {

// Where the application keeps its files.
class Paths {
 public:
  virtual ~Paths() = default;
  // The one data folder (created 0700 on first use, when it can be): $APPDATA/<identifier>,
  // else $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>. Fails only when no
  // place is known; a folder that cannot be created is its users' failure to report.
  virtual Result<std::filesystem::path> data_folder() = 0;
  // The user's download folder (XDG download directory, else ~/Downloads).
  virtual Result<std::filesystem::path> downloads_folder() = 0;
};

// The data folder rule from the three environment values (empty or relative values count as
// unset); none when none of them gives a folder.
inline std::optional<std::filesystem::path> data_folder_rule(const std::optional<std::string>& appdata,
                                                             const std::optional<std::string>& xdg_data_home,
                                                             const std::optional<std::string>& home) {
  auto usable = [](const std::optional<std::string>& v) { return v && !v->empty() && (*v)[0] == '/'; };
  if (usable(appdata)) return std::filesystem::path(*appdata) / kIdentifier;
  if (usable(xdg_data_home)) return std::filesystem::path(*xdg_data_home) / kIdentifier;
  if (usable(home)) return std::filesystem::path(*home) / ".local" / "share" / kIdentifier;
  return std::nullopt;
}

}  // namespace brindlex::platform
