/*
 * Forks a second process and joins it to the first by a socket pair that carries single bytes both
 * ways. Both processes use the same send and receive code, each on its own end. The destructor
 * closes the parent's end before it waits, so a child blocked in receive() wakes up and can
 * finish.
 */
#include "support/child_process.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace brindlex::testing {

ChildProcess::ChildProcess(const std::function<int(ChildProcess&)>& body) {
  // A socket pair rather than pipes: a byte sent to a side that has ended fails instead of
  // raising SIGPIPE in the test.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ends[0]);
    channel_ = ends[1];
    int code = 127;
    try {
      code = body(*this);
    } catch (...) {
    }
    ::_exit(code);
  }
  ::close(ends[1]);
  if (pid_ < 0) {
    ::close(ends[0]);
    return;
  }
  channel_ = ends[0];
}

ChildProcess::~ChildProcess() {
  if (channel_ >= 0) ::close(channel_);
  (void)wait();
}

bool ChildProcess::send(char byte) {
  ssize_t sent;
  do {
    sent = ::send(channel_, &byte, 1, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == 1;
}

std::optional<char> ChildProcess::receive() {
  char byte = 0;
  ssize_t got;
  do {
    got = ::recv(channel_, &byte, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got != 1) return std::nullopt;
  return byte;
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  // Kept after the first wait, because a reaped child cannot be waited for again and the
  // destructor also calls this.
  if (!exit_code_) {
    int status = 0;
    pid_t ended;
    do {
      ended = ::waitpid(pid_, &status, 0);
    } while (ended < 0 && errno == EINTR);
    exit_code_ = ended == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return *exit_code_;
}

}  // namespace brindlex::testing
