// The install record as an untrusted file: bad texts and bad file kinds never stop a start or an
// install, record values never lead outside versions/, a lost record costs no version, an update
// is checked against what is installed under the lock, and a `current` that is no link is repaired.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "support/test_install.h"
#include "updates/install_record.h"
#include "updates/package_install.h"
#include "updates/release_updater.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::make_tar_gz;
using testing::package_tree;
using testing::TempDir;
using testing::write_file;

// Plays the life of an install on top of the shared fixture. start() runs the steps of a
// successful start in their order: the check, the confirmation that makes the version good, and
// the tidying that may remove unused versions.
struct Install : testing::TestInstall {
  void start(const std::string& folder) {
    // An empty run_instead means this folder's program may go on itself; otherwise the check would
    // be handing over to another version.
    EXPECT_FALSE(check_install_at_start(layout, folder).run_instead) << folder;
    confirm_start(layout, folder);
    tidy_install(layout);
  }
  // 0.4.7 started, then 0.4.8 installed and started: good 0.4.8, previous 0.4.7.
  void two_good_versions() {
    // 0.4.7 has to be confirmed before 0.4.8 arrives, or it would not be a proven version to fall
    // back to.
    start(install("0.4.7"));
    start(install("0.4.8"));
  }
  // Looks for the program and not just the folder, so a folder left without its program counts as
  // gone.
  bool has_version(const std::string& folder) const { return fs::exists(layout.versions() / folder / "bin/brindlex"); }
};

TEST(InstallRecordText, MembersAreCheckedForTheirTypesAndNames) {
  struct Case {
    const char* text;
    const char* problem;  // empty: accepted
  };
  // The empty object is accepted, so no member is required, but a member that is present must have
  // the right type: null does not pass for a missing "attempted". 4294967296 is 2^32, one more
  // than 32 bits can hold, and must be refused rather than wrapped to 0. Folder names are refused
  // when they contain a path or belong to a half-made ".incoming-" folder.
  const Case cases[] = {
      {R"({})", ""},
      {R"({"good":"0.4.7","previous":"0.4.6_123-abcd","trying":"0.4.8","attempted":true,"refused":"0.4.9","note":"x",)"
       R"("retried":true,"trial_pid":42,"ended":"y"})",
       ""},
      {R"({"retried":1})", "\"retried\" is not true or false"},
      {R"({"trial_pid":-1})", "\"trial_pid\" is not a process id"},
      {R"({"trial_pid":"42"})", "\"trial_pid\" is not a process id"},
      {R"({"trial_pid":4294967296})", "\"trial_pid\" is not a process id"},
      {R"({"ended":3})", "\"ended\" is not text"},
      {R"({"attempted":1})", "\"attempted\" is not true or false"},
      {R"({"attempted":"yes"})", "\"attempted\" is not true or false"},
      {R"({"attempted":null})", "\"attempted\" is not true or false"},
      {R"({"good":5})", "\"good\" is not text"},
      {R"({"note":["a"]})", "\"note\" is not text"},
      {R"({"good":"../../../outside/evil"})", "\"good\" is not the name of a version's folder"},
      {R"({"trying":"/home/u/evil"})", "\"trying\" is not the name of a version's folder"},
      {R"({"previous":".incoming-12-ab"})", "\"previous\" is not the name of a version's folder"},
      {R"({"good":"0.4.7/../../x"})", "\"good\" is not the name of a version's folder"},
      {R"({"refused":"soon"})", "\"refused\" is not a version"},
      {R"([])", "it is not a JSON object"},
      {R"("good")", "it is not a JSON object"},
      {R"({"good":)", "it is not JSON"},
      {"", "it is not JSON"},
  };
  for (const Case& c : cases) {
    auto record = parse_install_record(c.text);
    // Success is turned into an empty text, so one comparison covers accepted and refused rows.
    EXPECT_EQ(record ? std::string() : record.error(), c.problem) << c.text;
  }
  // Uses the second row, the one that sets all the members; a row inserted above it would shift
  // the index. Every value differs from its default, so a member that was parsed but not stored
  // would show up here.
  auto full = parse_install_record(cases[1].text);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (InstallRecord{"0.4.7", "0.4.6_123-abcd", "0.4.8", true, "0.4.9", "x", true, 42, "y"}));
}

TEST(InstallRecordFile, ADamagedRecordIsSetAsideAndNeverStopsAStartOrAnInstall) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  // The file kinds matter as much as the texts: reading /dev/zero never reaches an end, and
  // opening a FIFO for reading normally blocks until a writer comes. A reader without a check of
  // kind and size would hang here instead of failing.
  const Case cases[] = {
      {"a number for attempted", [](const fs::path& p) { write_file(p, R"({"good":"0.4.8","attempted":1})"); }},
      {"null for attempted", [](const fs::path& p) { write_file(p, R"({"good":"0.4.8","attempted":null})"); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"an over-size file",
       [](const fs::path& p) { write_file(p, "{\"note\":\"" + std::string(100 * 1024, 'n') + "\"}"); }},
      {"not JSON", [](const fs::path& p) { write_file(p, "\x1f\x8b garbage"); }},
  };
  for (const Case& c : cases) {
    Install it;
    it.two_good_versions();
    const fs::path record = install_record_path(it.layout);
    // The path must be free first, since neither a symbolic link nor a FIFO can be created over an
    // existing file.
    fs::remove(record);
    c.make(record);

    StartCheck check = check_install_at_start(it.layout, "0.4.8");
    EXPECT_FALSE(check.run_instead) << c.what;
    ASSERT_FALSE(check.log_lines.empty()) << c.what;
    // Only the start and the end of the line are fixed; the reason between them differs from case
    // to case.
    EXPECT_TRUE(check.log_lines[0].starts_with("updates: the install record could not be read ("))
        << check.log_lines[0];
    EXPECT_TRUE(check.log_lines[0].ends_with("it was set aside as install-state.json.damaged")) << check.log_lines[0];
    // symlink_status looks at the entry itself, so a link that was set aside is found without
    // following it to its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(it.layout.root / "install-state.json.damaged"))) << c.what;
    EXPECT_EQ(fs::read_symlink(it.layout.current()), "versions/0.4.8") << c.what;
    EXPECT_EQ(read_install_record(it.layout).good, "0.4.8") << c.what << ": rebuilt from `current`";

    // The same damage met by an install: it installs.
    fs::remove_all(record);
    // The check above has already dealt with the first damage, so it is made anew for the install
    // to meet. remove_all before it accepts a path that is a file, a folder or not there.
    c.make(record);
    EXPECT_TRUE(install_package(it.paths, make_tar_gz(package_tree("0.4.9")), std::nullopt)) << c.what;
    EXPECT_EQ(read_install_record(it.layout).trying, "0.4.9") << c.what;
  }
}

TEST(InstallRecordFile, RecordValuesAndLinksNeverLeadOutsideVersions) {
  Install it;
  it.start(it.install("0.4.7"));
  // A program outside the install, named by a record value and by a hand-made `current`.
  const fs::path outside = it.dir / "outside/evil";
  // The outside program really exists and is executable, so the test cannot pass merely because
  // there was nothing to run.
  write_file(outside / "bin/brindlex", "#!/bin/sh\n");
  fs::permissions(outside / "bin/brindlex", fs::perms::owner_all);
  // Counted from versions/, the three ".." lead past the install's root and its data folder to the
  // test folder. An attempted trial is also the state in which a fall-back would turn to "good".
  write_file(install_record_path(it.layout), R"({"good":"../../../outside/evil","trying":"0.4.7","attempted":true})");
  StartCheck check = check_install_at_start(it.layout, "0.4.7");
  EXPECT_FALSE(check.run_instead);
  EXPECT_EQ(fs::read_symlink(it.layout.current()), "versions/0.4.7");

  fs::remove(it.layout.current());
  // The link lies in the root, one level above versions/, so two ".." reach the same outside
  // folder.
  fs::create_symlink("../../outside/evil", it.layout.current());
  // A link that leads elsewhere reads as no current folder at all, which lets the next check put
  // it back from the record.
  EXPECT_EQ(current_folder(it.layout), "");
  check = check_install_at_start(it.layout, "0.4.7");
  EXPECT_FALSE(check.run_instead);
  EXPECT_EQ(fs::read_symlink(it.layout.current()), "versions/0.4.7") << "current goes back to the good version";
}

// `current` can tell again which version is good, but not which one came before it. Tidying
// therefore has to keep versions it knows nothing about until a new confirmed start has filled in
// both.
TEST(InstallRecordFile, ALostRecordCostsNoVersion) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> losses = {
      {"removed", [](const fs::path& p) { fs::remove(p); }},
      {"empty", [](const fs::path& p) { write_file(p, ""); }},
      {"an empty object", [](const fs::path& p) { write_file(p, "{}"); }},
      {"unreadable", [](const fs::path& p) { write_file(p, R"({"good":7})"); }},
  };
  for (const auto& [what, lose] : losses) {
    Install it;
    it.two_good_versions();
    lose(install_record_path(it.layout));
    // Starts and tidies, more than once: the old good version stays, the way back if 0.4.8 breaks.
    for (int i = 0; i < 2; ++i) it.start("0.4.8");
    EXPECT_TRUE(it.has_version("0.4.7")) << what;
    EXPECT_TRUE(it.has_version("0.4.8")) << what;
    // Once a confirmed start tells again which versions are good, unused ones go.
    it.start(it.install("0.4.9"));
    // Now 0.4.9 is good and 0.4.8 the previous one, so 0.4.7 is no longer needed and the tidy at
    // the end of start() removes it.
    EXPECT_FALSE(it.has_version("0.4.7")) << what;
    EXPECT_TRUE(it.has_version("0.4.8")) << what;
  }
}

// The last argument of install_package sets an update apart from an install by hand: with a
// version, the package is refused if that version or a newer one is already there; with nullopt,
// as in the other tests here, it is not compared.
TEST(InstallLockTest, AnUpdateIsCheckedUnderTheLockAgainstEveryInstalledVersion) {
  Install it;
  it.start(it.install("0.4.7"));
  // Installed but not started, so 0.4.9 is only on trial and 0.4.7 is still the good version. The
  // comparison must look beyond the good version to notice it.
  it.install("0.4.9");  // by hand, on trial, after the offer of 0.4.8 was made
  auto update = install_package(it.paths, make_tar_gz(package_tree("0.4.8")), "0.4.8");
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "a newer version than 0.4.8 is already installed");
  // A refused update must leave no folder behind.
  EXPECT_FALSE(fs::exists(it.layout.versions() / "0.4.8"));
  // The same version as the one on trial: another "Update now" got there first.
  auto again = install_package(it.paths, make_tar_gz(package_tree("0.4.9")), "0.4.9");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the update to 0.4.9 is already under way");
  EXPECT_EQ(read_install_record(it.layout).trying, "0.4.9");
  // A tidy while the trial is pending keeps it; the next start runs it.
  tidy_install(it.layout);
  EXPECT_TRUE(it.has_version("0.4.9"));
  // Started as 0.4.7, the check names the trial as the version to watch, so the refused updates
  // have not disturbed it.
  EXPECT_EQ(check_install_at_start(it.layout, "0.4.7").watch, "0.4.9");
}

TEST(InstallCurrentLink, ACurrentThatIsAFolderIsMovedAsideByAnInstallAndNamedByTheUpdater) {
  Install it;
  it.start(it.install("0.4.7"));
  // A restore that followed links made `current` a real folder.
  fs::remove(it.layout.current());
  // The link was removed first, so this makes a real folder holding a full copy of 0.4.7, program
  // included.
  fs::copy(it.layout.versions() / "0.4.7", it.layout.current(), fs::copy_options::recursive);

  // Stands in for the process environment, so the updater works out its paths under the test
  // folder and not in the real home.
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return (it.dir / "home").string();
    if (name == "XDG_DATA_HOME") return (it.dir / "data").string();
    return std::nullopt;
  };
  // Whether the program runs from its version's folder or from the copy in `current` (the launcher's).
  for (const fs::path& program : {it.layout.versions() / "0.4.7/bin/brindlex", it.layout.current_program()}) {
    auto updater_paths = install_paths_of_program(program, env);
    ASSERT_FALSE(updater_paths) << program;
    EXPECT_EQ(updater_paths.error(), it.layout.current().string() +
                                         " is not a link (was it restored from a copy that followed links?), so "
                                         "updates cannot be installed; install the new package with \"brindlex "
                                         "--install\", which repairs it")
        << program;
  }

  // An install by hand carries out the repair that the updater's message asks for.
  auto installed = install_package(it.paths, make_tar_gz(package_tree("0.4.8")), std::nullopt);
  ASSERT_TRUE(installed) << installed.error();
  // Only the beginning is compared, because the name the folder was moved to is not fixed here.
  EXPECT_TRUE(installed->repaired.starts_with(it.layout.current().string() + " was not a link; it was moved aside to "))
      << installed->repaired;
  // The repaired link names 0.4.7 and not the package just installed: 0.4.8 is recorded as trying
  // and becomes current only once a start of it is confirmed.
  EXPECT_EQ(fs::read_symlink(it.layout.current()), "versions/0.4.7");
  const InstallRecord record = read_install_record(it.layout);
  EXPECT_EQ(record.good, "0.4.7");
  EXPECT_EQ(record.trying, "0.4.8");
  // The same call that failed above succeeds now that `current` is a link again.
  EXPECT_TRUE(install_paths_of_program(it.layout.versions() / "0.4.7/bin/brindlex", env));
}

}  // namespace
}  // namespace brindlex
