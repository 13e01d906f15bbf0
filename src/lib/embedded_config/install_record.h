#pragma once
// What the per-user install knows about its versions, beside the `current` link:
//
//   <root>/install-state.json   {"good", "previous", "trying", "attempted", "refused", "note"}
//
// `current` may name a version that has not yet shown that it starts ("trying"). That version
// confirms itself once it holds the single-instance name and its windows exist; until then the
// last good version stays recorded, and a start that finds an unconfirmed `current` whose last
// attempt ended without confirming switches `current` back to the good one.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "embedded_config/package_install.h"

namespace brindlex {

struct InstallRecord {
  std::string good;        // folder under versions/ of the version that last confirmed a start
  std::string previous;    // the good folder before it, kept to fall back to
  std::string trying;      // the folder `current` was switched to, not confirmed yet; empty when none
  bool attempted = false;  // a start of `trying` began, or its process ended, without confirming
  std::string refused;     // a version that could not start: not offered again
  std::string note;        // the page is told this once, on the next start
};

std::filesystem::path install_record_path(const InstallLayout& layout);
// A missing or unreadable record reads as an empty one.
InstallRecord read_install_record(const InstallLayout& layout);
Status write_install_record(const InstallLayout& layout, const InstallRecord& record);

// The folder name `current` points at (its last part), or empty.
std::string current_folder(const InstallLayout& layout);
// The version a folder under versions/ holds (its share/brindlex/version), or empty.
std::string folder_version(const InstallLayout& layout, const std::string& folder);
// The folder under versions/ that `program` (a resolved .../versions/<folder>/bin/brindlex) runs from.
std::string program_folder(const std::filesystem::path& program);

// Half-made folders (.incoming-<pid>-*, .old-<pid>-*) under versions/ whose process has ended are
// removed. Answers the names removed.
std::vector<std::string> remove_stale_folders(const InstallLayout& layout);

// Version folders other than the record's good and previous ones, `current`'s and `trying`, that
// no running process executes from, are removed. Answers the names removed.
std::vector<std::string> prune_versions(const InstallLayout& layout, const InstallRecord& record);

// The start-up check, run by the primary instance before its windows exist.
struct StartCheck {
  std::vector<std::string> log_lines;
  // Set after a fall-back when this program is not the good version's: start that one instead.
  std::optional<std::filesystem::path> run_instead;
};
StartCheck check_install_at_start(const InstallLayout& layout, const std::string& running_folder);

// Once the windows exist: a running `trying` version becomes the good one. Answers the note to
// tell the page (once), if any, and the log lines; `confirmed` says whether this start confirmed.
struct StartConfirmation {
  bool confirmed = false;
  std::string note;
  std::vector<std::string> log_lines;
};
StartConfirmation confirm_start(const InstallLayout& layout, const std::string& running_folder);

// "--await-start PID FOLDER": run by the previous good version beside a restart into `FOLDER`.
// Waits (bounded) until that start confirms or its process ends; when it ended unconfirmed, the
// attempt is recorded as failed and this (good) program starts in its place. Answers the exit
// status when it does not start the program.
int await_start_command(int pid, const std::string& folder);

}  // namespace brindlex
