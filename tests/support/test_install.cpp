/*
 * Derives per-user install paths from a made-up environment and installs a generated package into
 * them.
 */
#include "support/test_install.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "support/tar_builder.h"

namespace brindlex::testing {

UserInstallPaths install_paths_under(const std::filesystem::path& home, const std::filesystem::path& data) {
  return user_install_paths([&](std::string_view name) -> std::optional<std::string> {
           // Names other than these two read as unset, whatever the real environment holds.
           if (name == "HOME") return home.string();
           if (name == "XDG_DATA_HOME") return data.string();
           return std::nullopt;
         })
      .value();
}

std::string TestInstall::install(const std::string& version) {
  auto installed = install_package(paths, make_tar_gz(package_tree(version)), std::nullopt);
  // A non-fatal check, so the caller goes on and gets the empty folder name.
  EXPECT_TRUE(installed) << (installed ? "" : installed.error());
  return installed ? installed->folder : "";
}

}  // namespace brindlex::testing
