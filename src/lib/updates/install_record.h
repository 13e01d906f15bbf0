#pragma once
// What the per-user install knows about its versions, beside the `current` link:
//
//   <root>/install-state.json   {"good", "previous", "trying", "attempted", "refused", "note",
//                                "retried", "trial_pid", "ended"}
//
// `current` only ever names a version that has started (held the single-instance name and had
// its windows), a first install's, which is the good version at once (there is nothing to fall
// back to), or one an install put in place of a good version whose program no longer starts. A
// new version is placed beside it and recorded as "trying"; it runs from its own versions/
// folder, and only its own confirmed start switches `current` to it. Whoever starts it records
// "attempted" (and its process, "trial_pid") first, so a start that later finds an attempted,
// unconfirmed trial that no longer runs falls back without it: the trial is refused (not offered
// again) and the good version runs. A watcher (the good program run as "--await-start") beside
// the trial makes that happen at once when the trial fails, recording how it ended ("ended"),
// or ends it when it has not shown its windows within a bound; without the watcher the next
// start does it. A trial ended from outside is not refused but tried again once ("retried").
// Every change of versions/, `current` and the record is made under the install lock.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "updates/package_install.h"

namespace brindlex {

struct InstallRecord {
  std::string good;        // folder under versions/ of the version that last confirmed a start
  std::string previous;    // the good folder before it, kept to fall back to
  std::string trying;      // a folder placed beside `current`, not confirmed yet; empty when none
  bool attempted = false;  // a start of `trying` began (it may have ended or hung since)
  std::string refused;     // a version that could not start: not offered again
  std::string note;        // the page is told this once, on the next start
  bool retried = false;    // the trial was ended from outside once before it confirmed: tried again
  int trial_pid = 0;       // the process that started `trying` (it runs the trial by now, or soon)
  std::string ended;       // how the trial ended before it confirmed, as its watcher saw it

  friend bool operator==(const InstallRecord&, const InstallRecord&) = default;
};

std::filesystem::path install_record_path(const InstallLayout& layout);

// The record's text: a JSON object whose members, where present, have their types (text, and a
// boolean "attempted"), whose folder members are plain version names and whose "refused" is a
// version. Anything else fails with the reason.
Result<InstallRecord> parse_install_record(std::string_view text);

// The record as a reader without the lock sees it: a missing, damaged or unreadable record
// reads as an empty one. Never waits on the file (a FIFO) and reads at most a small file.
InstallRecord read_install_record(const InstallLayout& layout);

// The record for a change, under the install lock: a record that cannot be read is set aside
// as install-state.json.damaged and reads as empty; `log` hears why.
InstallRecord load_install_record(const InstallLayout& layout, const std::function<void(std::string)>& log);

Status write_install_record(const InstallLayout& layout, const InstallRecord& record);

// The folder `current` links to when that is a plain folder name right under versions/, or empty.
std::string current_folder(const InstallLayout& layout);
// The version a folder under versions/ holds (its share/brindlex/version), or empty.
std::string folder_version(const InstallLayout& layout, const std::string& folder);
// True when `folder` is a plain version name under versions/ that holds a program.
bool is_usable_folder(const InstallLayout& layout, const std::string& folder);
// The folder under versions/ that `program` (a resolved .../versions/<folder>/bin/brindlex) runs from.
std::string program_folder(const std::filesystem::path& program);

// Leftovers of ended processes: half-made folders (.incoming-<pid>-*, .old-<pid>-*) under
// versions/, and the temporary record and link files (.install-state.json.<pid>-*,
// .current.<pid>-*) in the root. Answers the names removed (versions/ ones without a prefix).
std::vector<std::string> remove_stale_folders(const InstallLayout& layout);

// With neither a record nor a `current` (a first install killed before it recorded anything), no
// folder under versions/ was ever named: those no running process executes from are removed.
// Answers the names removed. Call under the install lock.
std::vector<std::string> remove_unrecorded_versions(const InstallLayout& layout);

// Version folders other than the record's good, previous and trying ones and `current`'s, that
// no running process executes from, are removed; nothing at all while the record cannot tell
// which versions are good (no good or no previous version known, or a trial under way).
// Answers the names removed. Call under the install lock.
std::vector<std::string> prune_versions(const InstallLayout& layout, const InstallRecord& record);

// The start-up check, run by the primary instance before its windows exist.
struct StartCheck {
  std::vector<std::string> log_lines;
  // Start this program instead of continuing: the good version after a fall-back, or the
  // version on trial that nobody has started yet.
  std::optional<std::filesystem::path> run_instead;
  // Set when `run_instead` is a trial: its folder, for the watcher started beside it.
  std::string watch;
  // The notice for the page (once), when this program continues.
  std::string note;
  // The trial runs already, or is starting, in another process: this start ends and leaves it
  // the single-instance name. Its version.
  std::string hand_over_to;
};
StartCheck check_install_at_start(const InstallLayout& layout, const std::string& running_folder);

// True when `running_folder` is the trial that process `pid` was recorded as starting: a start
// of it that finds the single-instance name held waits for that name instead of handing over.
bool is_starting_trial(const InstallLayout& layout, const std::string& running_folder, int pid);

// A restart of `running_folder`: the program of a trial that nobody has started yet (recorded
// as attempted now), or nullopt when there is none.
std::optional<std::filesystem::path> start_pending_trial(const InstallLayout& layout, const std::string& running_folder,
                                                         std::vector<std::string>& log_lines);

// Once the windows exist: a running trial becomes the good version and `current` names it.
// `confirmed` says whether this start confirmed.
struct StartConfirmation {
  bool confirmed = false;
  bool retry = false;  // this start is the trial, but its confirmation could not be written
  std::vector<std::string> log_lines;
};
StartConfirmation confirm_start(const InstallLayout& layout, const std::string& running_folder);

// After a start: the leftovers of ended processes and unused versions go, under the lock.
// Answers the log lines.
std::vector<std::string> tidy_install(const InstallLayout& layout);

// After an install placed `folder` beside a good version: when the good version's program no
// longer starts (`starts` fails: a library it links was removed, a damaged file) and the new
// one's does, the new version becomes the good one at once and `current` names it, so the
// launcher and the menu and login entries start a Brindlex again. Answers what was done (empty
// when the good version starts, or the install was not beside one); fails when neither starts.
Result<std::string> replace_unstartable_good(const InstallLayout& layout, const std::string& folder,
                                             const std::function<Status(const std::filesystem::path&)>& starts);

// The trial in process `pid` (this process) tells its watcher that its windows exist, so the
// watcher knows it is up even when the record cannot be written (a full disk).
void tell_watcher_up();

// "--await-start PID FOLDER": the good program, run beside a start of the trial `FOLDER` in
// process PID. When that process ends unconfirmed by a failure of its own (a non-zero exit
// status, a crash), or has not shown its windows within the bound (it is then ended), the
// attempt stands recorded with how it ended, `before_start` runs (it waits until the
// single-instance name is free) and this good program starts in its place. A trial that told it
// its windows exist is never ended; if it ends before its confirmation could be written, the
// watcher confirms it. One ended from outside before it confirmed (an end signal, SIGKILL) is
// left to be tried again once by the next start, and nothing is started. Answers the exit
// status when it does not start the program.
int await_start_command(int pid, const std::string& folder, const std::function<void()>& before_start);

}  // namespace brindlex
