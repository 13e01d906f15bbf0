/*
 * Runs a program with the self-check argument, gathers its error output through a pipe until the
 * output ends or a deadline passes, then reaps it and turns its wait status into success or a
 * reason. The wait-status readers stand on their own: a status may come from waitpid or, for a
 * process reaped elsewhere, from a pidfd. No state is shared between calls.
 */
#include "updates/program_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace brindlex {

namespace {

constexpr std::size_t kKeptOutputBytes = 4096;

// The part of the kernel's pidfd information that is read here (linux/pidfd.h of Linux 6.15;
// older headers lack it).
struct PidfdInfo {
  std::uint64_t mask = 0;
  std::uint64_t cgroupid = 0;
  std::uint32_t ids[11] = {};
  std::int32_t exit_code = 0;
};
// The ioctl request number built below encodes the size of this struct, so a changed size would
// produce a different request.
static_assert(sizeof(PidfdInfo) == 64);
constexpr std::uint64_t kPidfdInfoExit = 1U << 3;
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

std::string describe_end(int wait_status) {
  if (WIFEXITED(wait_status)) return "it ended with exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    const char* name = ::strsignal(signal);
    return "it was ended by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
  }
  return "it ended";
}

// Takes a raw wait status: 0 (a clean exit) and 15 (SIGTERM) give true, 256 (exit status 1) and 11
// (SIGSEGV) give false.
bool ended_from_outside(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status) == 0;
  if (!WIFSIGNALED(wait_status)) return false;
  switch (WTERMSIG(wait_status)) {
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
    case SIGKILL:
      return true;
    default:
      return false;
  }
}

// The mask goes in as the wish for exit information and comes back holding what the kernel filled
// in, so a successful call without the exit bit still means unknown.
std::optional<int> pidfd_exit_status(int pidfd) {
  PidfdInfo info;
  info.mask = kPidfdInfoExit;
  if (::ioctl(pidfd, kPidfdGetInfo, &info) != 0 || (info.mask & kPidfdInfoExit) == 0) return std::nullopt;
  return info.exit_code;
}

Status program_self_check(const std::filesystem::path& program, std::chrono::milliseconds bound) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return fail(std::string("could not check it: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The duplicate on descriptor 2 does not carry the close-on-exec flag, while both descriptors
  // made by pipe2 close at exec, so error output is the program's one hold on the pipe.
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  std::string path = program.string();
  std::string argument(kSelfCheckArgument);
  char* argv[] = {path.data(), argument.data(), nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  // posix_spawn returns the error number itself rather than setting errno, and no child is left to
  // reap here.
  if (spawned != 0) {
    ::close(output[0]);
    return fail(std::string("it cannot be run: ") + std::strerror(spawned));
  }
  // The output is read while it runs (a full pipe would stop it) up to its end, the bound, or
  // the end of the output (a program may leave a child holding it).
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool timed_out = false;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd watched{output[0], POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on past the limit so the program cannot block on a full pipe; the last piece
    // kept may carry the text to at most 4095 + 1024 = 5119 bytes.
    if (text.size() < kKeptOutputBytes) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(output[0]);
  int status = 0;
  if (timed_out) {
    // Our own unreaped child: its process id cannot have been reused.
    ::kill(child, SIGKILL);
  }
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    return fail("it did not answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  const std::string said = first_line(text);
  return fail(describe_end(status) + (said.empty() ? "" : ": " + said));
}

}  // namespace brindlex
