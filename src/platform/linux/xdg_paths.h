#pragma once
// The data folder ($APPDATA/<identifier>, else $XDG_DATA_HOME/<identifier>, else
// ~/.local/share/<identifier>; created 0700) and the download folder (XDG_DOWNLOAD_DIR from
// user-dirs.dirs, else ~/Downloads), from the given environment.
#include "platform/environment.h"
#include "platform/paths.h"

namespace brindlex::platform {

class XdgPaths : public Paths {
 public:
  explicit XdgPaths(const Environment& environment) : environment_(environment) {}
  Result<std::filesystem::path> data_folder() override;
  Result<std::filesystem::path> downloads_folder() override;

 private:
  const Environment& environment_;
};

}  // namespace brindlex::platform
