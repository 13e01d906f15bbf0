/*
 * Tracks which installed version works and falls back when a new one does not start. The state
 * lives in a JSON record and in the `current` link, which are updated separately, so the code
 * compares them and copes with a stop between the two updates. check_install_at_start marks an
 * attempt or restores the good version, confirm_start later promotes the running one, and
 * await_start_command watches a restart from outside. Cleaning up folders relies on the record,
 * the link and the running processes together.
 */
#include "embedded_config/install_record.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "embedded_config/install_files.h"

namespace brindlex {

namespace fs = std::filesystem;

namespace {

// At 250 ms a round this allows about 480 rounds before the watcher gives up and leaves the new
// version alone.
constexpr std::chrono::seconds kAwaitStartLimit{120};
constexpr int kAwaitPollMs = 250;

// A missing member and one of another type both read as empty, which the record treats as "none".
std::string text_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Checked before falling back, so that `current` is not switched to a folder whose program has
// been removed.
bool has_program(const InstallLayout& layout, const std::string& folder) {
  std::error_code error;
  return !folder.empty() && fs::is_regular_file(layout.versions() / folder / std::string(kPackageProgram), error);
}

std::string restored_note(const std::string& failed, const std::string& restored) {
  return "Brindlex " + failed + " could not start, so " + restored + " was restored.";
}

// The folders under versions/ that running processes execute from (those /proc lets us see).
std::set<std::string> folders_in_use(const InstallLayout& layout) {
  std::set<std::string> in_use;
  // The closing slash keeps a sibling such as "versions-old" from matching.
  const std::string prefix = layout.versions().string() + "/";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const std::string exe = fs::read_symlink(entry.path() / "exe", unreadable).string();
    if (unreadable || !exe.starts_with(prefix)) continue;
    const std::string rest = exe.substr(prefix.size());
    // For ".../versions/A/bin/brindlex" the rest is "A/bin/brindlex", and the part before the
    // slash, "A", is the folder.
    in_use.insert(rest.substr(0, rest.find('/')));
  }
  return in_use;
}

}  // namespace

fs::path install_record_path(const InstallLayout& layout) { return layout.root / "install-state.json"; }

InstallRecord read_install_record(const InstallLayout& layout) {
  InstallRecord record;
  std::ifstream in(install_record_path(layout), std::ios::binary);
  if (!in) return record;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off, broken JSON gives a discarded value, which is no object and so
  // yields the empty record.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return record;
  record.good = text_member(json, "good");
  record.previous = text_member(json, "previous");
  record.trying = text_member(json, "trying");
  record.attempted = json.value("attempted", false);
  record.refused = text_member(json, "refused");
  record.note = text_member(json, "note");
  return record;
}

// The atomic replacement matters because await_start_command reads the record from another process
// while a starting version may be writing it.
Status write_install_record(const InstallLayout& layout, const InstallRecord& record) {
  const nlohmann::json json = {{"good", record.good},         {"previous", record.previous},
                               {"trying", record.trying},     {"attempted", record.attempted},
                               {"refused", record.refused},   {"note", record.note}};
  return write_file_atomically(install_record_path(layout), json.dump(2) + "\n", 0600);
}

// Only the link's text is read; the folder it names need not exist.
std::string current_folder(const InstallLayout& layout) {
  std::error_code error;
  const fs::path target = fs::read_symlink(layout.current(), error);
  return error ? std::string() : target.filename().string();
}

std::string folder_version(const InstallLayout& layout, const std::string& folder) {
  if (folder.empty()) return {};
  std::ifstream in(layout.versions() / folder / std::string(kPackageVersionFile));
  std::string version;
  std::getline(in, version);
  while (!version.empty() && (version.back() == '\r' || version.back() == ' ')) version.pop_back();
  return version;
}

// Drops the file name and its "bin" folder: ".../versions/A/bin/brindlex" gives "A".
std::string program_folder(const fs::path& program) {
  return program.parent_path().parent_path().filename().string();
}

std::vector<std::string> remove_stale_folders(const InstallLayout& layout) {
  std::vector<std::string> removed;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(layout.versions(), error)) {
    const std::string name = entry.path().filename().string();
    auto pid = maker_pid(name, kIncomingPrefix);
    if (!pid) pid = maker_pid(name, kSetAsidePrefix);
    // A maker that may still be running could be unpacking into its folder, so that one stays, as
    // do names carrying no process id.
    if (!pid || process_may_be_running(*pid)) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
    if (!ignored) removed.push_back(name);
  }
  return removed;
}

std::vector<std::string> prune_versions(const InstallLayout& layout, const InstallRecord& record) {
  std::set<std::string> keep = folders_in_use(layout);
  // The link is consulted besides the record because it may name a version the record does not
  // know yet. Empty members do no harm, since no entry has an empty name.
  keep.insert({record.good, record.previous, record.trying, current_folder(layout)});
  std::vector<std::string> removed;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(layout.versions(), error)) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    // Dot names are left to remove_stale_folders, which checks their maker first.
    if (name.starts_with('.') || keep.contains(name) || !entry.is_directory(ignored)) continue;
    fs::remove_all(entry.path(), ignored);
    if (!ignored) removed.push_back(name);
  }
  return removed;
}

// Suppose good is "A" and `current` names "B". The first start from "B" sets attempted; if
// confirm_start follows, "B" becomes good. If not, the next check finds attempted still set,
// points `current` back to "A" and refuses B's version. The caller has to start run_instead itself
// when it is set.
StartCheck check_install_at_start(const InstallLayout& layout, const std::string& running_folder) {
  StartCheck check;
  InstallRecord record = read_install_record(layout);
  const InstallRecord before = record;
  const std::string in_use = current_folder(layout);
  // Without a readable link there is nothing to compare, and the record is left untouched.
  if (in_use.empty()) return check;
  // A switch the record does not know of (an install by an older program, a hand-made link) is
  // a version to try like any other.
  if (in_use != record.good && in_use != record.trying) {
    record.trying = in_use;
    // A fresh candidate must not inherit an earlier one's failed attempt, or it would be rolled
    // back before its first start.
    record.attempted = false;
  }
  if (in_use == record.good) record.trying.clear();  // an install that stopped before its switch
  if (in_use == record.trying) {
    // Falling back needs a different good version that still has its program. Otherwise the branch
    // below lets the unconfirmed version try again.
    if (record.attempted && record.good != in_use && has_program(layout, record.good)) {
      const std::string failed = folder_version(layout, in_use);
      const std::string restored = folder_version(layout, record.good);
      // The link is switched before the record is written. If the process stops in between, the
      // next start finds `current` equal to good and clears trying. If the switch fails, the
      // record stays as it was, so a later start can retry.
      if (auto switched = replace_link(layout.current(), "versions/" + record.good); !switched) {
        check.log_lines.push_back("updates: could not restore " + restored + ": " + switched.error());
        return check;
      }
      record.trying.clear();
      record.attempted = false;
      record.refused = failed;
      record.note = restored_note(failed, restored);
      check.log_lines.push_back("updates: " + record.note);
      // After a rollback the process may still be executing the failed version, although the link
      // already names the good one.
      if (running_folder != record.good) {
        check.run_instead = layout.versions() / record.good / std::string(kPackageProgram);
      }
    } else if (running_folder == in_use) {
      // Set only when the program running is the one being tried; a start from another folder says
      // nothing about it.
      record.attempted = true;  // cleared by the confirmation of this start
    }
  }
  // The refused member needs no comparison: it is set only where attempted also goes from true to
  // false.
  const bool changed = record.good != before.good || record.trying != before.trying ||
                       record.attempted != before.attempted || record.note != before.note;
  if (changed) {
    if (auto written = write_install_record(layout, record); !written) check.log_lines.push_back("updates: " + written.error());
  }
  return check;
}

StartConfirmation confirm_start(const InstallLayout& layout, const std::string& running_folder) {
  StartConfirmation confirmation;
  InstallRecord record = read_install_record(layout);
  // The record, the link and the running program must all agree. If another install has moved the
  // link meanwhile, this start proves nothing about the newer version.
  if (!record.trying.empty() && running_folder == record.trying && current_folder(layout) == record.trying) {
    // The old good folder is saved before being overwritten, so going from "A" to "B" leaves good
    // "B" and previous "A".
    if (!record.good.empty() && record.good != record.trying) record.previous = record.good;
    record.good = record.trying;
    record.trying.clear();
    record.attempted = false;
    const std::string version = folder_version(layout, record.good);
    // A version that was refused earlier but has now started is no longer held back.
    if (record.refused == version) record.refused.clear();
    confirmation.confirmed = true;
    confirmation.log_lines.push_back("updates: Brindlex " + version + " started; it is the version in use");
  }
  // The note is taken out before the record is saved, so it is delivered once; should the save
  // fail, it stays on disk and comes again.
  confirmation.note = std::move(record.note);
  record.note.clear();
  if (confirmation.confirmed || !confirmation.note.empty()) {
    if (auto written = write_install_record(layout, record); !written) {
      confirmation.log_lines.push_back("updates: " + written.error());
    }
  }
  return confirmation;
}

int await_start_command(int pid, const std::string& folder) {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  const auto layout = error ? std::nullopt : install_of_program(program);
  if (!layout || pid <= 0) return 1;
  // A pidfd stays tied to this one process even if its number is reused. When it cannot be opened,
  // the loop falls back to testing the number.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + kAwaitStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_install_record(*layout).trying != folder) break;  // confirmed, or another install followed
    bool ended;
    if (pidfd >= 0) {
      pollfd watched{pidfd, POLLIN, 0};
      // The descriptor becomes readable when the process ends; the timeout also paces the loop, so
      // the record is read again about every 250 ms.
      ended = ::poll(&watched, 1, kAwaitPollMs) > 0;
    } else {
      ended = !process_may_be_running(pid);
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(kAwaitPollMs));
    }
    if (!ended) continue;
    // Read again because the new version may have confirmed between the check above and its end; a
    // normal exit after confirming must not count as a failure.
    InstallRecord record = read_install_record(*layout);
    if (record.trying != folder) break;
    // Makes the program started below see a failed attempt in check_install_at_start and switch
    // `current` back.
    record.attempted = true;
    (void)write_install_record(*layout, record);
    std::fprintf(stderr, "brindlex: the new version ended before it confirmed its start; starting %s\n",
                 program.c_str());
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    // Reached only when execv fails, since on success it replaces this process.
    return 1;
  }
  if (pidfd >= 0) ::close(pidfd);
  return 0;
}

}  // namespace brindlex
