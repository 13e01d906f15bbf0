#pragma once
// The per-user install's part of start-up: the start check before the windows exist, the restart
// into a new version, and the confirmation once the windows exist (the version becomes the good
// one; unused versions and half-made folders go; the login entry is repointed). The program only
// wires these to the platform's process and login-entry services. The notice of a fall-back owed
// to the page is app_core/update_notice.h.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_core/app.h"
#include "common/result.h"
#include "updates/install_record.h"
#include "updates/package_install.h"

namespace brindlex {

// The command line of the watcher started beside a start of the trial in `folder`: the good
// program `running` as "--await-start PID FOLDER", PID being this process (see install_record.h).
std::vector<std::string> watcher_command(const std::filesystem::path& running, const std::string& folder);

// What a primary instance learns from its install before its windows exist.
struct InstallStart {
  std::filesystem::path running;              // this program's file
  std::optional<UserInstallPaths> installed;  // the per-user install it runs from, if any
  std::string run_instead;                    // a program to replace this process with, or empty
  std::vector<std::string> watcher;           // started beside `run_instead` when not empty
  std::string note;                           // owed to the page
  std::string hand_over_to;                   // a trial starting elsewhere: this start ends
};

// A start of `running` that found the single-instance name held: true when it is the trial that
// this process was recorded as starting. The holder is then a start that is leaving the name to
// it (two starts at once), so it waits for the name instead of handing over.
bool waits_for_name_as_trial(const std::filesystem::path& running);

// The start check of the install `running` belongs to (nothing for a copy run from elsewhere);
// its lines go to the log.
InstallStart begin_install_start(const std::filesystem::path& running);

// Before the windows (and before the application exists): the check's lines go to the log;
// answers the check (the program to start in this one's place, the notice owed to the page).
StartCheck check_install_before_windows(const InstallLayout& layout, const std::filesystem::path& running);

// A restart: into a trial that nobody has started yet, from its own folder, with this good
// program watching that it comes up; any other restart starts the install's stable program.
class InstallRestart {
 public:
  InstallRestart(std::filesystem::path running, std::optional<UserInstallPaths> installed);
  // The program file to start (a trial is recorded as attempted now).
  std::string program();
  // The watcher to start beside it: empty unless `program()` answered a trial.
  std::vector<std::string> watcher() const;

 private:
  std::filesystem::path running_;
  std::optional<UserInstallPaths> installed_;
  std::string trial_;
};

// After the windows exist (main thread): the confirmation, which takes the install lock, and the
// removals run on the blocking pool. A trial tells its watcher that it is up first; a
// confirmation that cannot be written (a full disk) is tried again, less and less often.
void confirm_install_start(App& app, const InstallLayout& layout, const std::filesystem::path& running);

// After a successful set-up step: the confirmation above, and a login entry that an older start
// wrote naming a version's folder (it would start that version at every login, whatever
// `current` holds) repointed through `repoint_login_entry` (given the versions/ folder).
void finish_install_start(App& app, const InstallStart& start,
                          const std::function<Result<bool>(const std::filesystem::path&)>& repoint_login_entry);

}  // namespace brindlex
