// The per-user install's steps: a kill at any point of an install, the trial of a new version
// and the fall-back to the good one, damaged records, stale and unused folders, the lock's
// newer-than check, a `current` that is no link, what is reported after an install, the menu
// entry's Exec value and a launcher that is not ours.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/test_install.h"
#include "support/wait_until.h"
#include "updates/install_record.h"
#include "updates/package_install.h"
#include "updates/release_updater.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::make_tar_gz;
using testing::package_tree;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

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

struct Install : testing::TestInstall {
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

TEST(InstallSteps, AKillAtAnyStepLeavesTheStartedVersionCurrentAndTheNextInstallTidies) {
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
      EXPECT_TRUE(fs::is_regular_file(it.layout.versions() / first / "bin/brindlex"))
          << what << ": the good folder stays";
      EXPECT_EQ(current_folder(it.layout), first) << what << ": only a started version is current";

      // The killed process's half-made folder carries its (ended) process id.
      for (const std::string& name : folder_names(it.layout.versions())) {
        if (name.starts_with(".incoming-")) {
          fs::rename(it.layout.versions() / name,
                     it.layout.versions() / (".incoming-" + std::to_string(ended_pid()) + "-0"));
        }
      }
      // A start comes up, or hands over to the version the install recorded; the next install
      // finishes and leaves no half-made folder.
      StartCheck check = check_install_at_start(it.layout, first);
      const bool recorded = step == InstallStep::recorded || step == InstallStep::switched;
      EXPECT_EQ(check.run_instead.has_value(), recorded) << what;
      if (recorded) it.start(check.watch);
      ASSERT_TRUE(install_package(it.paths, make_tar_gz(package_tree("0.4.9")), std::nullopt)) << what;
      EXPECT_EQ(it.current_version(), recorded ? version : "0.4.7") << what;
      EXPECT_TRUE(it.start(read_install_record(it.layout).trying).confirmed) << what;
      EXPECT_EQ(it.current_version(), "0.4.9") << what;
      for (const std::string& name : folder_names(it.layout.versions())) {
        EXPECT_FALSE(name.starts_with(".")) << what << ": " << name;
      }
    }
  }
}

TEST(InstallSteps, AFirstInstallEndedBeforeItRecordedAnythingLeavesNoFolderAfterTheNextInstall) {
  Install it;
  auto stopped = install_package(it.paths, make_tar_gz(package_tree("0.4.7")), std::nullopt,
                                 [](InstallStep at) { return at == InstallStep::placed; });
  ASSERT_TRUE(stopped && stopped->stopped);
  ASSERT_EQ(folder_names(it.layout.versions()), (std::vector<std::string>{"0.4.7"}));
  auto installed = install_package(it.paths, make_tar_gz(package_tree("0.4.8")), std::nullopt);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(folder_names(it.layout.versions()), (std::vector<std::string>{"0.4.8"}));
  EXPECT_EQ(installed->log_lines,
            (std::vector<std::string>{"updates: removed versions/0.4.7, left by an install that was ended"}));
  // Once anything is recorded, nothing unrecorded goes that way: a lost record costs no version.
  fs::create_directories(it.layout.versions() / "0.4.6/bin");
  write_file(it.layout.versions() / "0.4.6/bin/brindlex", "x");
  fs::remove(install_record_path(it.layout));
  EXPECT_TRUE(remove_unrecorded_versions(it.layout).empty());
  EXPECT_TRUE(fs::exists(it.layout.versions() / "0.4.6"));
}

TEST(InstallSteps, AReinstallOfTheCurrentVersionNeverMovesItsFolder) {
  Install it;
  const std::string first = it.install("0.4.7");
  it.start(first);
  const fs::path program = it.layout.versions() / first / "bin/brindlex";
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(program.c_str(), &before), 0);
  const std::string again = it.install("0.4.7");
  EXPECT_NE(again, first);
  EXPECT_EQ(fs::read_symlink(it.layout.current()), "versions/" + first) << "until the reinstall has started";
  ASSERT_EQ(::stat(program.c_str(), &after), 0) << "the folder `current` named is still there";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_install_record(it.layout).good, first);
  EXPECT_TRUE(it.start(again).confirmed);
  EXPECT_EQ(fs::read_symlink(it.layout.current()), "versions/" + again);
}

TEST(InstallSteps, ANewVersionThatNeverConfirmsIsRefusedAndCurrentNeverNamesIt) {
  Install it;
  const std::string good = it.install("0.4.7");
  it.start(good);
  const std::string trying = it.install("0.4.8");
  EXPECT_EQ(read_install_record(it.layout).good, good) << "the good version stays recorded until confirmed";
  EXPECT_EQ(current_folder(it.layout), good);

  // A start of the good version hands over to the version on trial, recorded as attempted first,
  // with a watcher beside it.
  StartCheck handover = check_install_at_start(it.layout, good);
  ASSERT_TRUE(handover.run_instead);
  EXPECT_EQ(*handover.run_instead, it.layout.versions() / trying / "bin/brindlex");
  EXPECT_EQ(handover.watch, trying);
  EXPECT_TRUE(read_install_record(it.layout).attempted);
  // Its start begins and ends without confirming (it crashed, or its watcher ended it); the
  // next start, whatever became of the watcher, runs the good version and refuses the trial.
  EXPECT_FALSE(check_install_at_start(it.layout, trying).run_instead);
  EXPECT_EQ(current_folder(it.layout), good);
  StartCheck again = check_install_at_start(it.layout, good);
  EXPECT_FALSE(again.run_instead);
  EXPECT_EQ(current_folder(it.layout), good);
  ASSERT_EQ(again.log_lines.size(), 1u);
  EXPECT_EQ(again.log_lines[0], "updates: Brindlex 0.4.8 could not start, so 0.4.7 was restored.");
  EXPECT_EQ(again.note, "Brindlex 0.4.8 could not start, so 0.4.7 was restored.");
  EXPECT_FALSE(confirm_start(it.layout, good).confirmed);
  EXPECT_EQ(check_install_at_start(it.layout, good).note, "") << "the page is told once";
  const InstallRecord record = read_install_record(it.layout);
  EXPECT_EQ(record.refused, "0.4.8");
  EXPECT_EQ(record.trying, "");

  // A restart after an update starts the trial the same way, and only once.
  const std::string next = it.install("0.4.9");
  std::vector<std::string> lines;
  EXPECT_EQ(start_pending_trial(it.layout, good, lines), it.layout.versions() / next / "bin/brindlex");
  EXPECT_FALSE(start_pending_trial(it.layout, good, lines));
  EXPECT_FALSE(check_install_at_start(it.layout, good).run_instead);
  EXPECT_EQ(read_install_record(it.layout).refused, "0.4.9");
}

TEST(InstallSteps, AStartThatFindsTheTrialStartingLeavesItToComeUp) {
  Install it;
  const std::string good = it.install("0.4.7");
  it.start(good);
  const std::string trying = it.install("0.4.8");
  // The trial runs in another process (a copy of sleep stands in for its program).
  const fs::path program = it.layout.versions() / trying / "bin/brindlex";
  fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
  const pid_t trial = ::fork();
  ASSERT_GE(trial, 0);
  if (trial == 0) {
    ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(testing::wait_until("the trial running", [&] {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(trial) + "/exe", error) == program;
  }));
  InstallRecord record = read_install_record(it.layout);
  record.attempted = true;
  record.trial_pid = trial;
  ASSERT_TRUE(write_install_record(it.layout, record));

  const StartCheck second = check_install_at_start(it.layout, good);
  EXPECT_EQ(second.hand_over_to, "0.4.8");
  EXPECT_FALSE(second.run_instead);
  EXPECT_EQ(read_install_record(it.layout), record) << "nothing is refused while it starts";
  EXPECT_TRUE(is_starting_trial(it.layout, trying, trial));
  EXPECT_FALSE(is_starting_trial(it.layout, good, trial));

  // Once it has ended unconfirmed, a start refuses it.
  ::kill(trial, SIGKILL);
  ::waitpid(trial, nullptr, 0);
  EXPECT_EQ(check_install_at_start(it.layout, good).hand_over_to, "");
  EXPECT_EQ(read_install_record(it.layout).refused, "0.4.8");
}

TEST(InstallSteps, AnInstallBesideAGoodVersionThatNoLongerStartsReplacesIt) {
  struct Case {
    const char* what;
    bool good_starts, new_starts;
    const char* outcome;  // "" nothing done, "switched", or the failure's start
  };
  const Case cases[] = {
      {"the good version starts", true, true, ""},
      {"the good version fails, the new one starts", false, true, "switched"},
      {"neither starts", false, false, "Brindlex 0.4.7 (versions/0.4.7) does not start (gone), and neither does"},
  };
  for (const Case& c : cases) {
    Install it;
    const std::string good = it.install("0.4.7");
    it.start(good);
    const std::string trying = it.install("0.4.8");
    auto starts = [&](const fs::path& program) -> Status {
      const bool ok = program.parent_path().parent_path().filename() == good ? c.good_starts : c.new_starts;
      return ok ? Status{} : fail("gone");
    };
    auto replaced = replace_unstartable_good(it.layout, trying, starts);
    const InstallRecord record = read_install_record(it.layout);
    if (std::string(c.outcome) == "switched") {
      ASSERT_TRUE(replaced) << c.what;
      EXPECT_EQ(*replaced,
                "Brindlex 0.4.7 (versions/0.4.7) does not start (gone), so current now names "
                "versions/0.4.8 at once")
          << c.what;
      EXPECT_EQ(current_folder(it.layout), trying) << c.what;
      EXPECT_EQ(record.good, trying) << c.what;
      EXPECT_EQ(record.previous, good) << c.what;
      EXPECT_EQ(record.trying, "") << c.what;
      continue;
    }
    EXPECT_EQ(current_folder(it.layout), good) << c.what;
    EXPECT_EQ(record.trying, trying) << c.what;
    if (*c.outcome == '\0') {
      ASSERT_TRUE(replaced) << c.what;
      EXPECT_EQ(*replaced, "") << c.what;
    } else {
      ASSERT_FALSE(replaced) << c.what;
      EXPECT_TRUE(replaced.error().starts_with(c.outcome)) << replaced.error();
    }
  }
}

TEST(InstallSteps, AConfirmedStartMakesTheVersionGoodAndKeepsThePreviousOne) {
  Install it;
  const std::string first = it.install("0.4.7");
  EXPECT_EQ(read_install_record(it.layout).good, first) << "a first install has nothing to fall back to";
  it.start(first);
  const std::string second = it.install("0.4.8");
  EXPECT_EQ(check_install_at_start(it.layout, first).watch, second);
  EXPECT_FALSE(confirm_start(it.layout, first).confirmed) << "the version that handed over confirms nothing";
  EXPECT_TRUE(it.start(second).confirmed);
  const InstallRecord record = read_install_record(it.layout);
  EXPECT_EQ(record.good, second);
  EXPECT_EQ(record.previous, first);
  EXPECT_EQ(record.trying, "");
  EXPECT_EQ(fs::read_symlink(it.layout.current()), "versions/" + second);
  // Later starts of a confirmed version never fall back, however many there are.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(check_install_at_start(it.layout, second).run_instead);
  EXPECT_EQ(fs::read_symlink(it.layout.current()), "versions/" + second);
}

TEST(InstallSteps, AConfirmationStoppedBeforeItsSwitchIsFinishedByTheNextStart) {
  Install it;
  const std::string first = it.install("0.4.7");
  it.start(first);
  const std::string second = it.install("0.4.8");
  // Recorded as good, `current` not switched yet (a kill between the two renames).
  InstallRecord record = read_install_record(it.layout);
  record.previous = first;
  record.good = second;
  record.trying.clear();
  ASSERT_TRUE(write_install_record(it.layout, record));
  StartCheck check = check_install_at_start(it.layout, first);
  EXPECT_EQ(fs::read_symlink(it.layout.current()), "versions/" + second);
  ASSERT_TRUE(check.run_instead) << "started through the old `current`, it starts the good version";
  EXPECT_EQ(*check.run_instead, it.layout.versions() / second / "bin/brindlex");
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
  std::error_code error;
  EXPECT_TRUE(testing::wait_until(
      "the child to run the copied program",
      [&] { return fs::read_symlink("/proc/" + std::to_string(sleeper) + "/exe", error) == busy; },
      std::chrono::seconds(20)));
  const std::string dead_unpack = ".incoming-" + std::to_string(ended_pid()) + "-1";
  const std::string live_unpack = ".incoming-" + std::to_string(getpid()) + "-2";
  fs::create_directories(it.layout.versions() / dead_unpack / "bin");
  fs::create_directories(it.layout.versions() / live_unpack);

  // Temporary record and link files of a killed write in the root go with them.
  const std::string dead_record = ".install-state.json." + std::to_string(ended_pid()) + "-1";
  const std::string dead_link = ".current." + std::to_string(ended_pid()) + "-2";
  const std::string live_record = ".install-state.json." + std::to_string(getpid()) + "-3";
  write_file(it.layout.root / dead_record, "{");
  fs::create_symlink("versions/0.4.8", it.layout.root / dead_link);
  write_file(it.layout.root / live_record, "{");

  std::vector<std::string> stale = remove_stale_folders(it.layout);
  std::sort(stale.begin(), stale.end());
  EXPECT_EQ(stale, (std::vector<std::string>{"../" + dead_link, "../" + dead_record, dead_unpack}));
  EXPECT_TRUE(fs::exists(it.layout.root / live_record));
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
  ASSERT_TRUE(installed) << "the install succeeded: " << installed.error();
  EXPECT_EQ(read_install_record(it.layout).trying, "0.4.8");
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
      // GLib looks the program up before it expands "%%": a path with a '%' never starts, so
      // the entry names the launcher.
      {"100%", "/home/.local/bin/brindlex"},
      {"a b%u", "/home/.local/bin/brindlex"},
      {"$HOME", "/\\\\$HOME/app.brindlex.desktop/current/bin/brindlex\""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const UserInstallPaths paths = testing::install_paths_under(dir / "home", dir / c.data_folder);
    ASSERT_TRUE(install_package(paths, make_tar_gz(package_tree("0.4.7")), std::nullopt)) << c.data_folder;
    const std::string entry = read_file(paths.desktop_entry);
    const auto start = entry.find("\nExec=");
    ASSERT_NE(start, std::string::npos) << entry;
    const std::string exec = entry.substr(start + 6, entry.find('\n', start + 1) - start - 6);
    EXPECT_TRUE(exec.ends_with(c.exec_tail)) << c.data_folder << ": " << exec;
    // The desktop's own launcher accepts the entry (it refuses one whose program it cannot find).
    if (std::system("command -v gio >/dev/null") == 0) {
      const std::string launch = "gio launch '" + paths.desktop_entry.string() + "' >/dev/null 2>&1";
      EXPECT_EQ(std::system(launch.c_str()), 0) << c.data_folder << ": " << entry;
    }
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
