/*
 * Points XdgPaths at a FakeEnvironment and checks which folder it picks as variables are added one
 * by one. Variables set earlier stay set, so each later expectation also shows which variable
 * outranks the others, and the order of the env.set calls is part of the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/linux/xdg_paths.h"
#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace brindlex {
namespace {

TEST(XdgPaths, DataFolderRule) {
  testing::TempDir dir;
  testing::FakeEnvironment env;
  platform::XdgPaths paths(env);
  env.set("HOME", (dir / "home").string());
  EXPECT_EQ(paths.data_folder().value(), dir / "home/.local/share/app.brindlex.desktop");
  // Nothing else here makes this directory, so a successful stat shows that data_folder() creates
  // it, private to its owner.
  struct stat info {};
  ASSERT_EQ(::stat((dir / "home/.local/share/app.brindlex.desktop").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A relative value is passed over, leaving the HOME fallback in force.
  env.set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(paths.data_folder().value(), dir / "home/.local/share/app.brindlex.desktop");
  env.set("XDG_DATA_HOME", (dir / "xdg").string());
  EXPECT_EQ(paths.data_folder().value(), dir / "xdg/app.brindlex.desktop");
  env.set("APPDATA", (dir / "appdata").string());
  EXPECT_EQ(paths.data_folder().value(), dir / "appdata/app.brindlex.desktop");
  testing::FakeEnvironment none;
  platform::XdgPaths nowhere(none);
  EXPECT_FALSE(nowhere.data_folder());
}

TEST(XdgPaths, DownloadsFromUserDirs) {
  testing::TempDir dir;
  testing::FakeEnvironment env;
  platform::XdgPaths paths(env);
  env.set("HOME", dir.path().string());
  EXPECT_EQ(paths.downloads_folder().value(), dir / "Downloads");
  testing::write_file(dir / ".config/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(paths.downloads_folder().value(), dir / "Téléchargements");
  // The file under .config still exists here, so the new answer shows that XDG_CONFIG_HOME
  // replaces that location.
  env.set("XDG_CONFIG_HOME", (dir / "cfg").string());
  testing::write_file(dir / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(paths.downloads_folder().value(), std::filesystem::path("/srv/dl"));
}

}  // namespace
}  // namespace brindlex
