// The per-user install's steps: a kill at any point of an install, the trial of a new version
// and the fall-back to the good one, stale and unused folders, what is reported after a switch,
// the menu entry's Exec value and a launcher that is not ours.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "embedded_config/install_record.h"
#include "embedded_config/package_install.h"
#include "embedded_config/release_updater.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::make_tar_gz;
using testing::package_tree;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

UserInstallPaths paths_under(const fs::path& home, const fs::path& data) {
  return user_install_paths([&](std::string_view name) -> std::optional<std::string> {
           if (name == "HOME") return home.string();
           if (name == "XDG_DATA_HOME") return data.string();
           return std::nullopt;
         })
      .value();
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The id of a process that has ended (and been reaped).
int ended_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

struct Install {
  TempDir dir;
  UserInstallPaths paths = paths_under(dir / "home", dir / "data");
  const InstallLayout& layout = paths.layout;

  std::string install(const std::string& version) {
    auto installed = install_package(paths, make_tar_gz(package_tree(version)), std::nullopt);
    EXPECT_TRUE(installed) << (installed ? "" : installed.error());
    return installed ? installed->folder : "";
  }
  // A start of the program in `folder` that comes up: the check, then the confirmation.
  StartConfirmation start(const std::string& folder) {
    EXPECT_FALSE(check_install_at_start(layout, folder).run_instead);
    return confirm_start(layout, folder);
  }
  std::string current_version() const { return folder_version(layout, current_folder(layout)); }
  bool current_runs() const {
    struct stat info {};
    return ::stat(layout.current_program().c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }
};

TEST(InstallSteps, AKillAtAnyStepLeavesARunnableCurrentAndTheNextInstallTidies) {
  const InstallStep steps[] = {InstallStep::unpacked, InstallStep::synced, InstallStep::placed, InstallStep::recorded,
                               InstallStep::switched};
  for (const char* version : {"0.4.7", "0.4.8"}) {  // the version `current` names, and a new one
    for (InstallStep step : steps) {
      const std::string what = std::string(version) + " stopped at step " + std::to_string(static_cast<int>(step));
      Install it;
      const std::string first = it.install("0.4.7");
      it.start(first);
      auto stopped = install_package(it.paths, make_tar_gz(package_tree(version)), std::nullopt,
                                     [&](InstallStep at) { return at == step; });
      ASSERT_TRUE(stopped && stopped->stopped) << what;
      EXPECT_TRUE(it.current_runs()) << what;
      EXPECT_TRUE(fs::is_regular_file(it.layout.versions() / first / "bin/brindlex")) << what << ": the good folder stays";
      const std::string expected = step == InstallStep::switched ? version : "0.4.7";
      EXPECT_EQ(it.current_version(), expected) << what;

      // The killed process's half-made folder carries its (ended) process id.
      for (const std::string& name : folder_names(it.layout.versions())) {
        if (name.starts_with(".incoming-")) {
          fs::rename(it.layout.versions() / name,
                     it.layout.versions() / (".incoming-" + std::to_string(ended_pid()) + "-0"));
        }
      }
      // A start still comes up, and the next install finishes and leaves no half-made folder.
      StartCheck check = check_install_at_start(it.layout, current_folder(it.layout));
      EXPECT_FALSE(check.run_instead) << what;
      ASSERT_TRUE(install_package(it.paths, make_tar_gz(package_tree("0.4.9")), std::nullopt)) << what;
      EXPECT_EQ(it.current_version(), "0.4.9") << what;
      for (const std::string& name : folder_names(it.layout.versions())) {
        EXPECT_FALSE(name.starts_with(".")) << what << ": " << name;
      }
    }
  }
}

TEST(InstallSteps, AReinstallOfTheCurrentVersionNeverMovesItsFolder) {
  Install it;
  const std::string first = it.install("0.4.7");
  it.start(first);
  const fs::path program = it.layout.versions() / first / "bin/brindlex";
  struct stat before {}, after {};
  ASSERT_EQ(::stat(program.c_str(), &before), 0);
  const std::string again = it.install("0.4.7");
  EXPECT_NE(again, first);
  EXPECT_EQ(fs::read_symlink(it.layout.current()), "versions/" + again);
  ASSERT_EQ(::stat(program.c_str(), &after), 0) << "the folder `current` named is still there";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_install_record(it.layout).good, first);
}

TEST(InstallSteps, ANewVersionThatNeverConfirmsFallsBackToTheGoodOneOnce) {
  Install it;
  const std::string good = it.install("0.4.7");
  it.start(good);
  const std::string trying = it.install("0.4.8");
  EXPECT_EQ(read_install_record(it.layout).good, good) << "the good version stays recorded until confirmed";

  // Its first start begins and ends without confirming; the next start falls back.
  EXPECT_FALSE(check_install_at_start(it.layout, trying).run_instead);
  StartCheck again = check_install_at_start(it.layout, trying);
  ASSERT_TRUE(again.run_instead);
  EXPECT_EQ(*again.run_instead, it.layout.versions() / good / "bin/brindlex");
  EXPECT_EQ(fs::read_symlink(it.layout.current()), "versions/" + good);
  ASSERT_EQ(again.log_lines.size(), 1u);
  EXPECT_EQ(again.log_lines[0], "updates: Brindlex 0.4.8 could not start, so 0.4.7 was restored.");

  // The good version comes up and tells the page once.
  EXPECT_FALSE(check_install_at_start(it.layout, good).run_instead);
  EXPECT_EQ(confirm_start(it.layout, good).note, "Brindlex 0.4.8 could not start, so 0.4.7 was restored.");
  EXPECT_EQ(confirm_start(it.layout, good).note, "");
  EXPECT_EQ(read_install_record(it.layout).refused, "0.4.8");
}

TEST(InstallSteps, AConfirmedStartMakesTheVersionGoodAndKeepsThePreviousOne) {
  Install it;
  const std::string first = it.install("0.4.7");
  EXPECT_TRUE(it.start(first).confirmed);
  const std::string second = it.install("0.4.8");
  // The old version runs on while `current` names the new one: nothing changes for it.
  EXPECT_FALSE(check_install_at_start(it.layout, first).run_instead);
  EXPECT_FALSE(confirm_start(it.layout, first).confirmed);
  EXPECT_TRUE(it.start(second).confirmed);
  const InstallRecord record = read_install_record(it.layout);
  EXPECT_EQ(record.good, second);
  EXPECT_EQ(record.previous, first);
  EXPECT_EQ(record.trying, "");
  // Later starts of a confirmed version never fall back, however many there are.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(check_install_at_start(it.layout, second).run_instead);
  EXPECT_EQ(fs::read_symlink(it.layout.current()), "versions/" + second);
}

TEST(InstallSteps, PruningKeepsCurrentPreviousAndWhatRuns) {
  Install it;
  for (const char* version : {"0.4.4", "0.4.5", "0.4.6", "0.4.7", "0.4.8"}) it.start(it.install(version));
  // A process runs from 0.4.4's folder: its program is in use.
  const fs::path busy = it.layout.versions() / "0.4.4/bin/brindlex";
  fs::copy_file("/bin/sleep", busy, fs::copy_options::overwrite_existing);
  const pid_t sleeper = fork();
  if (sleeper == 0) {
    execl(busy.c_str(), "brindlex", "30", nullptr);
    _exit(127);
  }
  // Wait until the child runs the copied program (its exe link names it).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code error;
  while (fs::read_symlink("/proc/" + std::to_string(sleeper) + "/exe", error) != busy &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  const std::string dead_unpack = ".incoming-" + std::to_string(ended_pid()) + "-1";
  const std::string live_unpack = ".incoming-" + std::to_string(getpid()) + "-2";
  fs::create_directories(it.layout.versions() / dead_unpack / "bin");
  fs::create_directories(it.layout.versions() / live_unpack);

  EXPECT_EQ(remove_stale_folders(it.layout), std::vector<std::string>{dead_unpack});
  const auto removed = prune_versions(it.layout, read_install_record(it.layout));
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
  EXPECT_EQ(folder_names(it.layout.versions()), (std::vector<std::string>{live_unpack, "0.4.4", "0.4.7", "0.4.8"}));
  EXPECT_EQ(removed.size(), 2u);
}

TEST(InstallSteps, OptionalPartsAreReportedApartAfterTheSwitch) {
  Install it;
  it.install("0.4.7");
  // The launcher's place holds someone else's file; the menu entry's folder cannot be made.
  fs::remove(it.paths.launcher);
  write_file(it.paths.launcher, "#!/bin/sh\necho mine\n");
  fs::remove_all(it.paths.desktop_entry.parent_path());
  write_file(it.paths.desktop_entry.parent_path(), "a file where the folder goes");
  auto installed = install_package(it.paths, make_tar_gz(package_tree("0.4.8")), "0.4.8");
  ASSERT_TRUE(installed) << "the switch succeeded: " << installed.error();
  EXPECT_EQ(it.current_version(), "0.4.8");
  ASSERT_EQ(installed->left_undone.size(), 2u);
  EXPECT_TRUE(installed->left_undone[0].starts_with("the launcher was not written: ")) << installed->left_undone[0];
  EXPECT_NE(installed->left_undone[0].find("is not Brindlex's link"), std::string::npos);
  EXPECT_TRUE(installed->left_undone[1].starts_with("the menu entry was not written: ")) << installed->left_undone[1];
  EXPECT_EQ(read_file(it.paths.launcher), "#!/bin/sh\necho mine\n") << "a launcher that is not ours stays";
}

TEST(InstallSteps, OnlyOurOwnLauncherLinkIsReplaced) {
  Install it;
  struct Case {
    const char* what;
    std::function<void(const UserInstallPaths&)> make;
    bool ours;
  };
  const Case cases[] = {
      {"no launcher yet", [](const UserInstallPaths&) {}, true},
      {"our link", [](const UserInstallPaths& p) { fs::create_symlink(p.layout.current_program(), p.launcher); }, true},
      {"a link to an older version of ours",
       [](const UserInstallPaths& p) { fs::create_symlink(p.layout.versions() / "0.4.6/bin/brindlex", p.launcher); },
       true},
      {"a program of its own", [](const UserInstallPaths& p) { write_file(p.launcher, "#!/bin/sh\n"); }, false},
      {"a link elsewhere", [](const UserInstallPaths& p) { fs::create_symlink("/usr/bin/true", p.launcher); }, false},
  };
  for (const Case& c : cases) {
    fs::remove(it.paths.launcher);
    fs::create_directories(it.paths.launcher.parent_path());
    c.make(it.paths);
    const std::string problem = foreign_launcher_problem(it.paths);
    EXPECT_EQ(problem.empty(), c.ours) << c.what << ": " << problem;
    if (!c.ours) {
      EXPECT_EQ(problem, it.paths.launcher.string() +
                             " already exists and is not Brindlex's link; move it away and install again");
    }
  }
}

TEST(InstallSteps, MenuEntryExecValueEscapesReservedCharacters) {
  struct Case {
    const char* data_folder;  // under the test folder
    const char* exec_tail;    // the Exec value after the test folder's path
  };
  const Case cases[] = {
      {"plain", "/plain/app.brindlex.desktop/current/bin/brindlex"},
      {"100%", "/100%%/app.brindlex.desktop/current/bin/brindlex"},
      {"a b%u", "/a b%%u/app.brindlex.desktop/current/bin/brindlex\""},
      {"$HOME", "/\\\\$HOME/app.brindlex.desktop/current/bin/brindlex\""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const UserInstallPaths paths = paths_under(dir / "home", dir / c.data_folder);
    ASSERT_TRUE(install_package(paths, make_tar_gz(package_tree("0.4.7")), std::nullopt)) << c.data_folder;
    const std::string entry = read_file(paths.desktop_entry);
    const auto start = entry.find("\nExec=");
    ASSERT_NE(start, std::string::npos) << entry;
    const std::string exec = entry.substr(start + 6, entry.find('\n', start + 1) - start - 6);
    EXPECT_TRUE(exec.ends_with(c.exec_tail)) << c.data_folder << ": " << exec;
  }
}

TEST(InstallSteps, TheStableProgramOfAnInstallAndOfABuildFolder) {
  Install it;
  const std::string folder = it.install("0.4.7");
  EXPECT_EQ(stable_program_path(it.layout.versions() / folder / "bin/brindlex"), it.layout.current_program());
  EXPECT_EQ(stable_program_path(it.dir / "build/brindlex"), it.dir / "build/brindlex");
}

}  // namespace
}  // namespace brindlex
