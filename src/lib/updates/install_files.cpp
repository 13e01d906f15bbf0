/*
 * Carries out the disk steps that install_record.cpp builds its state changes on. New content and
 * new links are made under a temporary name beside their target and then renamed over it, so a
 * reader sees the old state or the new one. Those temporary names carry the process id of their
 * maker, which lets a later sweep tell an abandoned leftover from work in progress. Callers take
 * InstallLock around a read, change and write of the record, as these functions do not lock by
 * themselves.
 */
#include "updates/install_files.h"
#include "common/test_knobs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace brindlex {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) { return std::strerror(error); }

#ifdef BRINDLEX_TEST_HOOKS
// The test seam of rename_step(): "<part of the program's path>:<n>:<kill|stop>" acts in the
// processes whose program file (/proc/self/exe) holds that part, each counting its own renames.
void after_rename() {
  // Parsed once per process. With "brindlex:2:stop" the second successful rename raises SIGSTOP;
  // any last part other than "stop" means SIGKILL. A count of 0 turns the hook off.
  static const auto step = []() -> std::pair<long, int> {
    const auto value = test_knob(TestKnob::rename_step);
    if (!value) return {0, 0};
    const std::string_view text(*value);
    const auto first = text.find(':');
    const auto second = text.find(':', first == std::string_view::npos ? first : first + 1);
    if (second == std::string_view::npos) return {0, 0};
    std::error_code error;
    const std::string program = fs::read_symlink("/proc/self/exe", error).string();
    if (error || program.find(text.substr(0, first)) == std::string::npos) return {0, 0};
    long n = 0;
    std::from_chars(text.data() + first + 1, text.data() + second, n);
    return {n, text.substr(second + 1) == "stop" ? SIGSTOP : SIGKILL};
  }();
  static long renames = 0;
  if (step.first > 0 && ++renames == step.first) ::raise(step.second);
}
#endif

// ".<name>.<unique suffix>" beside `file`. Built by appending: "." + std::string makes GCC 12 warn
// falsely (-Wrestrict) at -O3.
fs::path temporary_beside(const fs::path& file) {
  // Process 4120 writing install-state.json gets a name like ".install-state.json.4120-00ab12cd",
  // a form remove_stale_folders() recognises. Staying in the same folder keeps the rename within
  // one file system.
  return file.parent_path() / std::string(".").append(file.filename().string()).append(".").append(unique_suffix());
}

}  // namespace

bool is_plain_version_name(std::string_view name) {
  // ASCII ranges are spelled out so that the result does not depend on the locale.
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (name.empty() || name.size() > 128 || !alnum(name.front())) return false;
  for (char c : name) {
    if (!alnum(c) && c != '.' && c != '_' && c != '+' && c != '-') return false;
  }
  return true;
}

Result<std::optional<std::string>> read_small_regular_file(const fs::path& path, std::size_t max_bytes) {
  // O_NOFOLLOW covers only the last part of the path; links in parent folders are still followed.
  // O_NONBLOCK lets the open of a FIFO return at once, so the type check below can refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    if (errno == ELOOP) return fail(path.string() + " is a link, not a file");
    return fail("could not read " + path.string() + ": " + errno_text(errno));
  }
  struct stat info {};
  std::string text;
  std::string problem;
  if (::fstat(fd, &info) != 0) {
    problem = "could not read " + path.string() + ": " + errno_text(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = path.string() + " is not a regular file";
  } else if (static_cast<std::size_t>(info.st_size) > max_bytes) {
    problem = path.string() + " is larger than " + std::to_string(max_bytes) + " bytes";
  } else {
    // Read one byte past the bound: a file that grew since fstat is refused too.
    text.resize(max_bytes + 1);
    std::size_t got = 0;
    // Reads to end of file instead of trusting st_size, since files under /proc report a size of 0
    // and still have content. With a bound of 256 the buffer is 257 bytes, and filling it means
    // refusal.
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = "could not read " + path.string() + ": " + errno_text(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (problem.empty() && got > max_bytes)
      problem = path.string() + " is larger than " + std::to_string(max_bytes) + " bytes";
  }
  ::close(fd);
  if (!problem.empty()) return fail(problem);
  return std::optional<std::string>(std::move(text));
}

// Polls every 20 ms because a blocking flock() has no timeout; a bound of zero still makes one
// attempt. The lock belongs to this open of the folder, so a second acquire in the same process
// waits for the first one too.
Result<InstallLock> InstallLock::acquire(const fs::path& root, std::chrono::milliseconds bound) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("could not open " + root.string() + ": " + errno_text(errno));
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      if (error == EWOULDBLOCK) return fail("another Brindlex process is changing the install; try again later");
      return fail("could not lock " + root.string() + ": " + errno_text(error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return InstallLock(fd);
}

// Closing the descriptor drops the lock. A moved-from object holds -1 and releases nothing.
InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);
}

// The test hook runs only after success, so on failure errno still holds the rename's error for
// the caller to report.
int rename_step(const fs::path& from, const fs::path& to, unsigned flags) {
  const int renamed = flags == 0 ? ::rename(from.c_str(), to.c_str())
                                 : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
#ifdef BRINDLEX_TEST_HOOKS
  if (renamed == 0) after_rename();
#endif
  return renamed;
}

std::string unique_suffix() {
  std::random_device device;
  char text[32];
  // The process id comes first, followed by '-', because maker_pid() parses it from there.
  std::snprintf(text, sizeof text, "%d-%08x", static_cast<int>(getpid()), static_cast<unsigned>(device()));
  return text;
}

std::optional<int> maker_pid(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  int pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The end-of-text test must come before *end is read. From ".incoming-4120-00ab12cd" with the
  // prefix ".incoming-" this yields 4120; a name without the '-' is refused. Zero and negative ids
  // are refused because kill() would take them as process groups.
  if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-' || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// Signal 0 only probes. EPERM means the process exists under another user, so it counts as
// running, and so does an unrelated process that has since been given the same id.
bool process_may_be_running(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

Status write_file_atomically(const fs::path& path, const std::string& content, unsigned mode) {
  const fs::path temporary = temporary_beside(path);
  // O_EXCL refuses a name that already exists, so no other file is overwritten. The mode is still
  // narrowed by the umask.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail("could not write " + path.string() + ": " + errno_text(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail("could not write " + path.string() + ": " + errno_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  // The order matters: the content is flushed before the rename, or a power loss could leave the
  // final name on an incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || rename_step(temporary, path) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail("could not write " + path.string() + ": " + errno_text(error));
  }
  sync_folder(path.parent_path());
  return {};
}

// symlink() cannot replace an existing name, hence the detour through a temporary link. The target
// is stored as given, so "versions/1.4.0" resolves relative to the link's own folder.
Status replace_link(const fs::path& link, const std::string& target) {
  const fs::path temporary = temporary_beside(link);
  if (::symlink(target.c_str(), temporary.c_str()) != 0) {
    return fail("could not make the link " + link.string() + ": " + errno_text(errno));
  }
  if (rename_step(temporary, link) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail("could not switch the link " + link.string() + ": " + errno_text(error));
  }
  sync_folder(link.parent_path());
  return {};
}

// Best effort: the rename has already taken effect when this runs, so a failure here is not
// reported to the caller.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace brindlex
