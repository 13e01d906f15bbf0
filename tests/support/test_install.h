#pragma once
// Per-user installs for the install and update tests.
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "updates/package_install.h"

namespace brindlex::testing {

// The per-user install paths of a user whose home is `home` and data folder (XDG_DATA_HOME) `data`.
UserInstallPaths install_paths_under(const std::filesystem::path& home, const std::filesystem::path& data);

// A per-user install in a fresh temporary folder: home <folder>/home, data folder <folder>/data.
struct TestInstall {
  TempDir dir;
  UserInstallPaths paths = install_paths_under(dir / "home", dir / "data");
  const InstallLayout& layout = paths.layout;

  // Installs the test package of `version`; its folder, or "" (a test failure) when that fails.
  std::string install(const std::string& version);
};

}  // namespace brindlex::testing
