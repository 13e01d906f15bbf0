/*
 * Checks a package's way from archive to install in three layers. archive_entry_problem judges one
 * entry by kind, path and link; unpack_package turns a whole archive into a version folder and
 * returns its version; install_package puts that folder among the installed versions and handles
 * the current link. The tests build archives in memory from package_tree, add or remove entries,
 * and work in a temporary folder. Failure cases look at the disk as well as the result, because a
 * refused package must leave nothing behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/desktop_entry_text.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/test_install.h"
#include "updates/package_install.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::make_tar_gz;
using testing::package_tree;
using testing::read_file;
using testing::TarEntry;
using testing::TempDir;

// An empty problem text means the entry is allowed. A symbolic link's target is read from the
// folder that holds the link, a hard link's from the archive root: bin/tool to sub/tool means
// bin/sub/tool, while bin/copy to bin/brindlex means just that path.
TEST(UpdateArchiveEntries, Table) {
  struct Case {
    char kind;
    const char* path;
    const char* link;
    bool allowed;
  };
  // Staying inside by text is not enough for a link: bin/escape to a/../../x works out as
  // bin/a/../../x, which is x in the root, and is still refused. If a were itself a link, the ..
  // steps would start from somewhere else.
  const Case cases[] = {
      {'f', "bin/brindlex", "", true},
      {'f', "./bin/brindlex", "", true},
      {'d', "./", "", true},
      {'d', "share/icons/", "", true},
      {'f', "/etc/passwd", "", false},
      {'f', "../outside", "", false},
      {'f', "bin/../../outside", "", false},
      {'f', "", "", false},
      {'l', "lib/libx.so", "libx.so.1", true},
      {'l', "bin/tool", "sub/tool", true},
      {'l', "bin/escape", "/etc/passwd", false},
      {'l', "bin/escape", "../../x", false},
      {'l', "bin/escape", "a/../../x", false},
      {'l', "bin/here", ".", false},
      {'l', "bin/empty", "", false},
      {'h', "bin/copy", "bin/brindlex", true},
      {'h', "bin/copy", "/etc/shadow", false},
      {'h', "bin/copy", "../x", false},
      {'c', "dev/null", "", false},
      {'p', "fifo", "", false},
      {'?', "socket", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(archive_entry_problem(c.kind, c.path, c.link).empty(), c.allowed)
        << c.kind << " " << c.path << " -> " << c.link << ": " << archive_entry_problem(c.kind, c.path, c.link);
  }
}

TEST(UpdateUnpack, AWellFormedTree) {
  TempDir dir;
  auto entries = package_tree("0.4.8");
  entries.push_back({'l', "bin/brindlex-link", "brindlex", 0777});
  // The hard link comes after bin/brindlex in the archive, so its target is already unpacked when
  // the link is made.
  entries.push_back({'h', "bin/brindlex-copy", "bin/brindlex", 0755});
  entries.push_back({'f', "share/setuid", "x", 04755});
  auto version = unpack_package(make_tar_gz(entries), dir / "v");
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, "0.4.8");
  EXPECT_EQ(read_file(dir / "v/bin/brindlex"), "#!/bin/sh\necho brindlex\n");
  EXPECT_TRUE(fs::is_symlink(dir / "v/bin/brindlex-link"));
  EXPECT_EQ(read_file(dir / "v/bin/brindlex-copy"), read_file(dir / "v/bin/brindlex"));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "v/bin/brindlex").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  ASSERT_EQ(::stat((dir / "v/share/setuid").c_str(), &info), 0);
  // The mask 07000 covers setuid, setgid and the sticky bit. The entry asks for 04755, and
  // unpacking must drop the 04000.
  EXPECT_EQ(info.st_mode & 07000, 0u);
}

TEST(UpdateUnpack, HostileArchivesLeaveNothing) {
  TempDir dir;
  // The relative cases aim at this same path: from v0, bin/../../outside climbs out of bin and
  // then out of v0, ending beside it in dir. One exists check therefore covers the escapes by
  // path.
  const std::string outside = (dir / "outside").string();
  struct Case {
    const char* what;
    TarEntry bad;
  };
  const Case cases[] = {
      {"an absolute path", {'f', outside, "x"}},
      {"a path with ..", {'f', "bin/../../outside", "x"}},
      {"a link out of the folder", {'l', "bin/out", "../../outside"}},
      {"an absolute link", {'l', "bin/out", outside}},
      {"a hard link out of the folder", {'h', "bin/out", outside}},
      {"a device", {'c', "bin/dev", ""}},
      {"a FIFO", {'p', "bin/fifo", ""}},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto entries = package_tree("0.4.8");
    // The bad entry goes in after two good ones, so a refusal can come when part of the tree is
    // already on disk. The destination must be gone even then.
    entries.insert(entries.begin() + 2, c.bad);
    // A fresh destination for each case keeps leftovers of one from hiding or causing a failure in
    // the next.
    const fs::path destination = dir / ("v" + std::to_string(n++));
    auto unpacked = unpack_package(make_tar_gz(entries), destination);
    EXPECT_FALSE(unpacked) << c.what;
    EXPECT_FALSE(fs::exists(destination)) << c.what;
    EXPECT_FALSE(fs::exists(dir / "outside")) << c.what;
  }
}

TEST(UpdateUnpack, DamagedOrIncompletePackages) {
  TempDir dir;
  const std::string good = make_tar_gz(package_tree("0.4.8"));
  struct Case {
    const char* what;
    std::string package;
  };
  // The last three are sound archives that fail on content: one lacks the program, one lacks the
  // version file, and one has a version file whose text is no version.
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"not gzip", "plain text, no archive"},
      {"empty", ""},
      {"no program", make_tar_gz({{'f', "share/brindlex/version", "0.4.8\n"}})},
      {"no version file", make_tar_gz({{'f', "bin/brindlex", "x", 0755}})},
      {"a version that is none",
       make_tar_gz({{'f', "bin/brindlex", "x", 0755}, {'f', "share/brindlex/version", "new"}})},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path destination = dir / ("v" + std::to_string(n++));
    EXPECT_FALSE(unpack_package(c.package, destination)) << c.what;
    EXPECT_FALSE(fs::exists(destination)) << c.what;
  }
}

TEST(UpdateInstall, VersionsSideBySideAndOneCurrentLink) {
  TempDir dir;
  const UserInstallPaths paths = testing::install_paths_under(dir / "home", dir / "data");
  EXPECT_EQ(paths.layout.root, dir / "data/app.brindlex.desktop");
  EXPECT_EQ(paths.launcher, dir / "home/.local/bin/brindlex");
  EXPECT_EQ(paths.desktop_entry, dir / "data/applications/app.brindlex.desktop.desktop");

  // Without an expected version, and with nothing installed yet, the first install sets the
  // current link at once.
  auto first = install_package(paths, make_tar_gz(package_tree("0.4.7")), std::nullopt);
  ASSERT_TRUE(first) << first.error();
  // The link text is relative to the layout root, so it holds no absolute path.
  EXPECT_EQ(fs::read_symlink(paths.layout.current()), "versions/0.4.7");
  EXPECT_EQ(fs::read_symlink(paths.launcher), paths.layout.current_program());
  const std::string entry = read_file(paths.desktop_entry);
  // The closing newline in the searched text makes sure the Exec line ends right after the quoted
  // program, with no arguments.
  EXPECT_NE(entry.find("Exec=" + desktop_exec_quote(paths.layout.current_program().string()) + "\n"), std::string::npos)
      << entry;

  // The running program is found as an install; a build folder is not.
  EXPECT_TRUE(install_of_program(paths.layout.versions() / "0.4.7/bin/brindlex"));
  EXPECT_FALSE(install_of_program(dir / "build/brindlex"));

  auto second = install_package(paths, make_tar_gz(package_tree("0.4.8")), "0.4.8");
  ASSERT_TRUE(second) << second.error();
  // The second version waits beside the first, on trial, until it has started.
  EXPECT_FALSE(second->switched);
  EXPECT_EQ(fs::read_symlink(paths.layout.current()), "versions/0.4.7");
  EXPECT_TRUE(fs::exists(paths.layout.versions() / "0.4.8/bin/brindlex"));
  EXPECT_TRUE(fs::exists(paths.layout.current_program()));
}

TEST(UpdateInstall, FailuresLeaveCurrentAndTheVersionsAlone) {
  TempDir dir;
  const UserInstallPaths paths = testing::install_paths_under(dir / "home", dir / "data");
  ASSERT_TRUE(install_package(paths, make_tar_gz(package_tree("0.4.7")), std::nullopt));
  auto hostile = package_tree("0.4.8");
  hostile.push_back({'l', "bin/out", "../../../../outside"});
  struct Case {
    const char* what;
    std::string package;
  };
  // The third argument is the version the package has to contain. The 0.4.6 archive is well
  // formed, so only its mismatch with 0.4.8 can refuse it.
  const Case cases[] = {
      {"an old signed package replayed as the offered version", make_tar_gz(package_tree("0.4.6"))},
      {"a hostile archive", make_tar_gz(hostile)},
      {"a truncated package", make_tar_gz(package_tree("0.4.8")).substr(0, 40)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(install_package(paths, c.package, "0.4.8")) << c.what;
    EXPECT_EQ(fs::read_symlink(paths.layout.current()), "versions/0.4.7") << c.what;
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(paths.layout.versions())) names.push_back(item.path().filename());
    // Comparing the whole listing also catches a half-unpacked or temporary folder left in
    // versions, not just a finished 0.4.8.
    EXPECT_EQ(names, std::vector<std::string>{"0.4.7"}) << c.what;
  }
}

}  // namespace
}  // namespace brindlex
