#pragma once
// A forked child process for tests that need a second process on the same files, with a channel
// between the two so that each can wait for the other ("ready", "go on") instead of for the clock.
#include <sys/types.h>

#include <functional>
#include <optional>

namespace brindlex::testing {

class ChildProcess {
 public:
  // Forks; the child runs `body` (given this object, to talk to the parent) and exits with what it
  // returns (127 when it throws).
  explicit ChildProcess(const std::function<int(ChildProcess&)>& body);
  // Closes this side of the channel (the child then receives nothing more) and reaps the child.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // A byte to the other process; false when it cannot be written.
  bool send(char byte);
  // The next byte from the other process; nullopt once the other side has ended or closed.
  std::optional<char> receive();

  // In the parent: waits until the child ends; its exit code, or -1 when it did not exit normally.
  int wait();

 private:
  pid_t pid_ = -1;
  int channel_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace brindlex::testing
