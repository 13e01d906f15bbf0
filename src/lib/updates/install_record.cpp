#include "updates/install_record.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/identity.h"
#include "common/test_knobs.h"
#include "embedded_config/app_context.h"
#include "updates/install_files.h"
#include "updates/program_check.h"

namespace brindlex {

namespace fs = std::filesystem;

namespace {

constexpr int kAwaitPollMs = 250;
constexpr std::string_view kRecordName = "install-state.json";

// How long a trial may take to confirm before its watcher ends it. Test builds may shorten it.
std::chrono::milliseconds trial_bound() { return test_bound(TestKnob::trial_bound_ms, std::chrono::seconds(120)); }

fs::path folder_program(const InstallLayout& layout, const std::string& folder) {
  return layout.versions() / folder / std::string(kPackageProgram);
}

std::string restored_note(const std::string& failed, const std::string& restored, const std::string& ended) {
  return "Brindlex " + failed + " could not start" + (ended.empty() ? "" : " (" + ended + ")") + ", so " + restored +
         " was restored.";
}

// Whether process `pid` runs a program of this install: the good program that is about to
// become the trial it recorded, or the trial itself.
bool runs_from_install(const InstallLayout& layout, int pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  std::error_code error;
  const std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  return !error && exe.starts_with(layout.versions().string() + "/");
}

// The abstract socket on which the watcher of the trial in process `pid` hears from it. Only the
// trial's own messages count (the kernel's credentials of the sender).
sockaddr_un watcher_address(int pid, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name =
      std::string(kIdentifier) + ".trial-" + std::to_string(::getuid()) + "-" + std::to_string(pid);
  const std::size_t size = std::min(name.size(), sizeof address.sun_path - 1);
  name.copy(address.sun_path + 1, size);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
  return address;
}

constexpr std::string_view kUpMessage = "up";

// The folders under versions/ that running processes execute from (those /proc lets us see).
std::set<std::string> folders_in_use(const InstallLayout& layout) {
  std::set<std::string> in_use;
  const std::string prefix = layout.versions().string() + "/";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const std::string exe = fs::read_symlink(entry.path() / "exe", unreadable).string();
    if (unreadable || !exe.starts_with(prefix)) continue;
    const std::string rest = exe.substr(prefix.size());
    in_use.insert(rest.substr(0, rest.find('/')));
  }
  return in_use;
}

// Record names that no longer name a usable folder are dropped; a trial goes with its folder.
void drop_unusable(const InstallLayout& layout, InstallRecord& record) {
  if (!is_usable_folder(layout, record.good)) record.good.clear();
  if (!is_usable_folder(layout, record.previous)) record.previous.clear();
  if (!is_usable_folder(layout, record.trying)) {
    record.trying.clear();
    record.attempted = false;
  }
}

void append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

}  // namespace

fs::path install_record_path(const InstallLayout& layout) { return layout.root / std::string(kRecordName); }

Result<InstallRecord> parse_install_record(std::string_view text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return fail("it is not JSON");
  if (!json.is_object()) return fail("it is not a JSON object");
  InstallRecord record;
  auto text_member = [&](const char* name, std::string& into) -> Status {
    const auto it = json.find(name);
    if (it == json.end()) return {};
    if (!it->is_string()) return fail(std::string("\"") + name + "\" is not text");
    into = it->get<std::string>();
    return {};
  };
  BRINDLEX_TRY_VOID(text_member("good", record.good));
  BRINDLEX_TRY_VOID(text_member("previous", record.previous));
  BRINDLEX_TRY_VOID(text_member("trying", record.trying));
  BRINDLEX_TRY_VOID(text_member("refused", record.refused));
  BRINDLEX_TRY_VOID(text_member("note", record.note));
  BRINDLEX_TRY_VOID(text_member("ended", record.ended));
  if (const auto it = json.find("retried"); it != json.end()) {
    if (!it->is_boolean()) return fail("\"retried\" is not true or false");
    record.retried = it->get<bool>();
  }
  if (const auto it = json.find("trial_pid"); it != json.end()) {
    if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 0x7fffffff) {
      return fail("\"trial_pid\" is not a process id");
    }
    record.trial_pid = it->get<int>();
  }
  if (const auto it = json.find("attempted"); it != json.end()) {
    if (!it->is_boolean()) return fail("\"attempted\" is not true or false");
    record.attempted = it->get<bool>();
  }
  for (const auto& [name, value] : {std::pair{"good", &record.good}, std::pair{"previous", &record.previous},
                                    std::pair{"trying", &record.trying}}) {
    if (!value->empty() && !is_plain_version_name(*value)) {
      return fail(std::string("\"") + name + "\" is not the name of a version's folder");
    }
  }
  if (!record.refused.empty() && !parse_semantic_version(record.refused)) return fail("\"refused\" is not a version");
  return record;
}

namespace {

// The record, or why it cannot be read; a missing record is an empty one.
Result<InstallRecord> read_record_file(const InstallLayout& layout) {
  BRINDLEX_TRY(const std::optional<std::string> text, read_small_regular_file(install_record_path(layout)));
  if (!text) return InstallRecord{};
  auto record = parse_install_record(*text);
  if (!record) return fail(install_record_path(layout).string() + ": " + record.error());
  return record;
}

}  // namespace

InstallRecord read_install_record(const InstallLayout& layout) {
  auto record = read_record_file(layout);
  return record ? *record : InstallRecord{};
}

InstallRecord load_install_record(const InstallLayout& layout, const std::function<void(std::string)>& log) {
  auto record = read_record_file(layout);
  if (record) return *record;
  // Set aside, not removed: it may tell what happened. Whatever it is (a folder, a FIFO, a
  // link), it moves by its name; one older set-aside record makes room.
  const fs::path path = install_record_path(layout);
  const fs::path aside = layout.root / (std::string(kRecordName) + ".damaged");
  std::error_code ignored;
  fs::remove_all(aside, ignored);
  const bool moved = rename_step(path, aside) == 0;
  if (!moved) fs::remove_all(path, ignored);
  if (log) {
    log("updates: the install record could not be read (" + record.error() + "); " +
        (moved ? "it was set aside as " + aside.filename().string() : std::string("it was removed")));
  }
  return InstallRecord{};
}

Status write_install_record(const InstallLayout& layout, const InstallRecord& record) {
  const nlohmann::json json = {
      {"good", record.good},           {"previous", record.previous},   {"trying", record.trying},
      {"attempted", record.attempted}, {"refused", record.refused},     {"note", record.note},
      {"retried", record.retried},     {"trial_pid", record.trial_pid}, {"ended", record.ended}};
  return write_file_atomically(install_record_path(layout), json.dump(2) + "\n", 0600);
}

std::string current_folder(const InstallLayout& layout) {
  std::error_code error;
  const fs::path target = fs::read_symlink(layout.current(), error);
  if (error) return {};
  const std::string name = target.filename().string();
  const fs::path folder = target.parent_path();
  if (!is_plain_version_name(name) || (folder != "versions" && folder != layout.versions())) return {};
  return name;
}

bool is_usable_folder(const InstallLayout& layout, const std::string& folder) {
  std::error_code error;
  return is_plain_version_name(folder) && fs::is_regular_file(folder_program(layout, folder), error);
}

std::string folder_version(const InstallLayout& layout, const std::string& folder) {
  if (!is_plain_version_name(folder)) return {};
  auto text = read_small_regular_file(layout.versions() / folder / std::string(kPackageVersionFile), 256);
  if (!text || !*text) return {};
  std::string version = **text;
  version = version.substr(0, version.find('\n'));
  while (!version.empty() && (version.back() == '\r' || version.back() == ' ')) version.pop_back();
  return version;
}

std::string program_folder(const fs::path& program) { return program.parent_path().parent_path().filename().string(); }

std::vector<std::string> remove_stale_folders(const InstallLayout& layout) {
  std::vector<std::string> removed;
  auto sweep = [&](const fs::path& folder, std::initializer_list<std::string_view> prefixes, const std::string& shown) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      std::optional<int> pid;
      for (std::string_view prefix : prefixes) {
        if (!pid) pid = maker_pid(name, prefix);
      }
      if (!pid || process_may_be_running(*pid)) continue;
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
      if (!ignored) removed.push_back(shown + name);
    }
  };
  sweep(layout.versions(), {kIncomingPrefix, kSetAsidePrefix}, "");
  // The temporary files of a record write or a link switch that was killed before its rename.
  sweep(layout.root, {std::string(".").append(kRecordName).append("."), ".current."}, "../");
  return removed;
}

std::vector<std::string> remove_unrecorded_versions(const InstallLayout& layout) {
  std::error_code error;
  if (fs::symlink_status(install_record_path(layout), error).type() != fs::file_type::not_found ||
      fs::symlink_status(layout.current(), error).type() != fs::file_type::not_found) {
    return {};
  }
  const std::set<std::string> in_use = folders_in_use(layout);
  std::vector<std::string> removed;
  for (const auto& entry : fs::directory_iterator(layout.versions(), error)) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    if (!is_plain_version_name(name) || in_use.contains(name) || !entry.is_directory(ignored) ||
        entry.is_symlink(ignored)) {
      continue;
    }
    fs::remove_all(entry.path(), ignored);
    if (!ignored) removed.push_back(name);
  }
  return removed;
}

std::vector<std::string> prune_versions(const InstallLayout& layout, const InstallRecord& record) {
  // A record that lost its good or previous version (set aside, removed, rebuilt) cannot say
  // which folder is the way back: keep everything until a confirmed start tells again.
  if (record.good.empty() || record.previous.empty() || !record.trying.empty()) return {};
  std::set<std::string> keep = folders_in_use(layout);
  keep.insert({record.good, record.previous, current_folder(layout)});
  std::vector<std::string> removed;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(layout.versions(), error)) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    if (name.starts_with('.') || keep.contains(name) || !entry.is_directory(ignored) || entry.is_symlink(ignored)) {
      continue;
    }
    fs::remove_all(entry.path(), ignored);
    if (!ignored) removed.push_back(name);
  }
  return removed;
}

StartCheck check_install_at_start(const InstallLayout& layout, const std::string& running_folder) {
  StartCheck check;
  auto log = [&](std::string line) { check.log_lines.push_back(std::move(line)); };
  auto lock = InstallLock::acquire(layout.root);
  if (!lock) {
    log("updates: the start check was skipped: " + lock.error());
    return check;
  }
  const InstallRecord before = load_install_record(layout, log);
  InstallRecord record = before;
  drop_unusable(layout, record);
  // A trial that another start began and that still runs, or is about to (a second login at the
  // same time): it is not this start's to judge, and it needs the single-instance name.
  if (!record.trying.empty() && record.attempted && running_folder != record.trying &&
      runs_from_install(layout, record.trial_pid)) {
    check.hand_over_to = folder_version(layout, record.trying);
    log("updates: Brindlex " + check.hand_over_to + " is starting in process " + std::to_string(record.trial_pid) +
        "; this start leaves it to come up");
    return check;
  }
  const std::string in_use = current_folder(layout);
  const bool current_usable = is_usable_folder(layout, in_use);

  // `current` names the good version. A record without one (lost, set aside) takes
  // `current`'s version when that is not the trial.
  if (record.good.empty() && current_usable && in_use != record.trying) record.good = in_use;
  if (!record.good.empty() && in_use != record.good) {
    // A version `current` names that the record does not know of (a hand-made link, an older
    // program's switch) is tried like any other; `current` itself goes back to the good one.
    // When it names the previous good version, a confirmed start stopped before its switch.
    if (current_usable && in_use != record.previous && record.trying.empty()) {
      record.trying = in_use;
      record.attempted = false;
    }
    if (auto switched = replace_link(layout.current(), "versions/" + record.good); !switched) {
      log("updates: " + switched.error());
    } else {
      log("updates: current now names versions/" + record.good);
      // Started through `current`, this program was not the one `current` should have named.
      if (running_folder == in_use && running_folder != record.trying) {
        check.run_instead = folder_program(layout, record.good);
      }
    }
  }

  if (!record.trying.empty() && running_folder == record.trying) {
    record.attempted = true;  // this start; its confirmation ends the trial
    record.trial_pid = ::getpid();
  } else if (!record.trying.empty() && !record.good.empty()) {
    if (record.attempted) {
      // The trial ended, or was ended, before it confirmed.
      const std::string failed = folder_version(layout, record.trying);
      const std::string restored = folder_version(layout, record.good);
      record.note = restored_note(failed, restored, record.ended);
      record.trying.clear();
      record.attempted = false;
      record.retried = false;
      record.trial_pid = 0;
      record.ended.clear();
      record.refused = failed;
      log("updates: " + record.note);
      if (running_folder != record.good) check.run_instead = folder_program(layout, record.good);
    } else {
      // Placed and never started (an install from a package file, an update whose restart
      // did not happen): this start hands over to it.
      record.attempted = true;
      record.trial_pid = ::getpid();  // the process that becomes the trial
      check.run_instead = folder_program(layout, record.trying);
      check.watch = record.trying;
      log("updates: starting Brindlex " + folder_version(layout, record.trying) + " on trial");
    }
  }
  if (!check.run_instead) {
    check.note = std::move(record.note);
    record.note.clear();
  }
  if (record != before) {
    if (auto written = write_install_record(layout, record); !written) {
      log("updates: " + written.error());
      // A trial that is not recorded as attempted is not started: it could not be refused.
      if (!check.watch.empty()) {
        check.run_instead.reset();
        check.watch.clear();
      }
    }
  }
  return check;
}

std::optional<fs::path> start_pending_trial(const InstallLayout& layout, const std::string& running_folder,
                                            std::vector<std::string>& log_lines) {
  auto log = [&](std::string line) { log_lines.push_back(std::move(line)); };
  auto lock = InstallLock::acquire(layout.root);
  if (!lock) return std::nullopt;
  InstallRecord record = load_install_record(layout, log);
  if (record.trying.empty() || record.attempted || record.trying == running_folder ||
      !is_usable_folder(layout, record.trying)) {
    return std::nullopt;
  }
  record.attempted = true;
  record.trial_pid = ::getpid();
  if (auto written = write_install_record(layout, record); !written) {
    log("updates: " + written.error());
    return std::nullopt;
  }
  return folder_program(layout, record.trying);
}

bool is_starting_trial(const InstallLayout& layout, const std::string& running_folder, int pid) {
  const InstallRecord record = read_install_record(layout);
  return !record.trying.empty() && record.trying == running_folder && record.attempted && record.trial_pid == pid;
}

StartConfirmation confirm_start(const InstallLayout& layout, const std::string& running_folder) {
  StartConfirmation confirmation;
  auto log = [&](std::string line) { confirmation.log_lines.push_back(std::move(line)); };
  auto lock = InstallLock::acquire(layout.root);
  if (!lock) {
    log("updates: " + lock.error());
    return confirmation;
  }
  InstallRecord record = load_install_record(layout, log);
  drop_unusable(layout, record);
  if (!record.trying.empty() && running_folder == record.trying) {
    if (!record.good.empty() && record.good != record.trying) record.previous = record.good;
    record.good = record.trying;
    record.trying.clear();
    record.attempted = false;
    record.retried = false;
    record.trial_pid = 0;
    record.ended.clear();
    const std::string version = folder_version(layout, record.good);
    if (record.refused == version) record.refused.clear();
    // The record first: a stop before the switch leaves `current` on the previous good version,
    // which the next start's check moves on to this one.
    if (auto written = write_install_record(layout, record); !written) {
      log("updates: this start could not be recorded: " + written.error());
      confirmation.retry = true;
      return confirmation;
    }
    if (current_folder(layout) != record.good) {
      if (auto switched = replace_link(layout.current(), "versions/" + record.good); !switched) {
        log("updates: " + switched.error());
      }
    }
    confirmation.confirmed = true;
    log("updates: Brindlex " + version + " started; it is the version in use");
  }
  return confirmation;
}

std::vector<std::string> tidy_install(const InstallLayout& layout) {
  std::vector<std::string> lines;
  auto log = [&](std::string line) { lines.push_back(std::move(line)); };
  auto lock = InstallLock::acquire(layout.root);
  if (!lock) {
    log("updates: unused versions were kept: " + lock.error());
    return lines;
  }
  std::vector<std::string> removed = remove_stale_folders(layout);
  append(removed, prune_versions(layout, load_install_record(layout, log)));
  for (const std::string& name : removed) log("updates: removed versions/" + name);
  return lines;
}

Result<std::string> replace_unstartable_good(const InstallLayout& layout, const std::string& folder,
                                             const std::function<Status(const fs::path&)>& starts) {
  const InstallRecord seen = read_install_record(layout);
  if (seen.trying != folder || seen.good.empty() || seen.good == folder) return std::string();
  const Status good_starts = starts(folder_program(layout, seen.good));
  if (good_starts) return std::string();
  const std::string good_version = folder_version(layout, seen.good);
  const std::string broken =
      "Brindlex " + good_version + " (versions/" + seen.good + ") does not start (" + good_starts.error() + ")";
  if (const Status new_starts = starts(folder_program(layout, folder)); !new_starts) {
    return fail(broken + ", and neither does " + folder_version(layout, folder) + " (" + new_starts.error() + ")");
  }
  BRINDLEX_TRY(auto lock, InstallLock::acquire(layout.root));
  InstallRecord record = load_install_record(layout, {});
  // Another install or start may have moved on while the programs ran.
  if (record.trying != folder || record.good != seen.good) return std::string();
  record.previous = record.good;
  record.good = folder;
  record.trying.clear();
  record.attempted = false;
  record.retried = false;
  record.trial_pid = 0;
  record.ended.clear();
  BRINDLEX_TRY_VOID(write_install_record(layout, record));
  BRINDLEX_TRY_VOID(replace_link(layout.current(), "versions/" + folder));
  return broken + ", so current now names versions/" + folder + " at once";
}

void tell_watcher_up() {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  socklen_t length = 0;
  const sockaddr_un address = watcher_address(::getpid(), length);
  (void)::sendto(fd, kUpMessage.data(), kUpMessage.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), length);
  ::close(fd);
}

namespace {

// The watcher's ear: true once the trial in process `pid` said its windows exist.
bool heard_up(int fd, int pid) {
  char data[16];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  iovec part{data, sizeof data};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  bool up = false;
  while (true) {
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (n < 0) break;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
      ucred sender{};
      std::memcpy(&sender, CMSG_DATA(c), sizeof sender);
      if (sender.pid == pid && sender.uid == ::getuid() &&
          std::string_view(data, static_cast<std::size_t>(n)) == kUpMessage) {
        up = true;
      }
    }
    message.msg_controllen = sizeof control;
  }
  return up;
}

// The pidfd of process `pid`: the one the starting process handed over as standard input (opened
// before the watched program ran; its "Pid" reads -1 once that process has ended), else one
// opened now.
int watched_pidfd(int pid) {
  auto text = read_small_regular_file("/proc/self/fdinfo/0", 4096);
  auto names = [&](const std::string& id) {
    return text && *text && (**text).find("\nPid:\t" + id + "\n") != std::string::npos;
  };
  if (names(std::to_string(pid)) || names("-1")) {
    const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 0);
      ::close(null);
    }
    if (fd >= 0) return fd;
  }
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

long long whole_seconds(std::chrono::milliseconds span) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

}  // namespace

int await_start_command(int pid, const std::string& folder, const std::function<void()>& before_start) {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  const auto layout = error ? std::nullopt : install_of_program(program);
  if (!layout || pid <= 0 || !is_plain_version_name(folder)) return 1;
  // The process that starts the trial (still the good program, or the trial by now, as it was
  // started just before this watcher): its pidfd keeps naming it, so no other process that gets
  // its id later is ever signalled.
  const int pidfd = watched_pidfd(pid);
  const fs::path trial_program = folder_program(*layout, folder);
  auto is_trial = [&] {
    std::error_code unreadable;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", unreadable) == trial_program;
  };
  // A logout ends the watcher with the trial: it stays to see how the trial ended.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_IGN);
  int ear = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (ear >= 0) {
    const int on = 1;
    socklen_t length = 0;
    const sockaddr_un address = watcher_address(pid, length);
    if (::setsockopt(ear, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(ear, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      ::close(ear);
      ear = -1;
    }
  }
  auto has_ended = [&](int wait_ms, bool& heard) {
    if (pidfd >= 0) {
      pollfd watched[2] = {{pidfd, POLLIN, 0}, {ear, POLLIN, 0}};
      const int ready = ::poll(watched, ear >= 0 ? 2 : 1, wait_ms);
      if (ready > 0 && ear >= 0 && (watched[1].revents & POLLIN) != 0 && heard_up(ear, pid)) heard = true;
      return ready > 0 && (watched[0].revents & POLLIN) != 0;
    }
    if (!process_may_be_running(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    if (ear >= 0 && heard_up(ear, pid)) heard = true;
    return false;
  };
  auto finish = [&](int status) {
    if (pidfd >= 0) ::close(pidfd);
    if (ear >= 0) ::close(ear);
    return status;
  };

  const auto deadline = std::chrono::steady_clock::now() + trial_bound();
  bool up = false;
  bool said_left_running = false;
  while (read_install_record(*layout).trying == folder) {
    bool heard = false;
    const bool ended = has_ended(kAwaitPollMs, heard);
    if (heard && !up) {
      up = true;
      std::fprintf(stderr, "brindlex: the new version has shown its windows\n");
    }
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (!ended && late && up && !said_left_running) {
      said_left_running = true;
      std::fprintf(stderr,
                   "brindlex: the new version has not recorded its start within %lld s, but it has shown its "
                   "windows; it is left running\n",
                   whole_seconds(trial_bound()));
    }
    if (!ended && (!late || up)) continue;

    if (ended && up) {
      // It started; only its confirmation was not written (a full disk): written here instead.
      for (int tries = 0; tries < 5; ++tries) {
        if (read_install_record(*layout).trying != folder || confirm_start(*layout, folder).confirmed) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      return finish(0);
    }
    std::string ended_how;
    if (!ended) {
      // Hung before its windows: it holds the single-instance name, so nothing else can start.
      std::fprintf(stderr, "brindlex: the new version did not start within %lld s; ending it\n",
                   whole_seconds(trial_bound()));
      if (pidfd >= 0) {
        (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      } else if (is_trial()) {
        ::kill(pid, SIGKILL);
      }
      bool ignored = false;
      for (int waited = 0; waited < 40 && !has_ended(kAwaitPollMs, ignored); ++waited) {
      }
      ended_how = "it did not show its windows within " + std::to_string(whole_seconds(trial_bound())) + " s";
    }
    // How it ended, once its parent has collected it (the kernel keeps it for pidfd holders).
    std::optional<int> status;
    for (int waited = 0; ended && pidfd >= 0 && waited < 100 && !(status = pidfd_exit_status(pidfd)); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    {
      auto lock = InstallLock::acquire(layout->root);
      if (!lock) break;
      InstallRecord record = read_install_record(*layout);
      if (record.trying != folder) break;
      if (ended && status && ended_from_outside(*status) && !record.retried) {
        // Not a failure of its own (a logout, a `kill`): the next start tries it once more.
        record.attempted = false;
        record.retried = true;
        record.trial_pid = 0;
        (void)write_install_record(*layout, record);
        std::fprintf(stderr,
                     "brindlex: the new version was ended before it started (%s); the next start tries it again\n",
                     describe_end(*status).c_str());
        return finish(0);
      }
      if (ended_how.empty()) ended_how = status ? describe_end(*status) : "it ended before it showed its windows";
      // The start that began it recorded the attempt; the start below refuses the version.
      record.attempted = true;
      record.ended = ended_how;
      (void)write_install_record(*layout, record);
    }
    finish(0);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
    if (before_start) before_start();
    std::fprintf(stderr, "brindlex: the new version could not start (%s); starting %s\n", ended_how.c_str(),
                 program.c_str());
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    return 1;
  }
  return finish(0);
}

}  // namespace brindlex
