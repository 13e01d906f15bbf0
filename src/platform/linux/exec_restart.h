#pragma once
// The process restart: the event loop ends, the single-instance name on the session bus is given
// up, and the process is replaced by the program to start (execv keeps the process id, so the
// old instance is gone before the new one asks for the name).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/updater.h"

namespace brindlex::platform {

class ExecProcessRestart final : public ProcessRestart {
 public:
  // `program` names the program file to start when the restart happens. `watcher`, when it
  // answers a command line, names a program started beside the restart (in a process of its
  // own, not a child) that watches whether the new start comes up.
  ExecProcessRestart(Shell& shell, std::string application_id, std::function<std::string()> program,
                     std::function<std::vector<std::string>()> watcher = {});

  // Main thread: checks the program can be started, then ends the event loop.
  Status restart() override;
  bool requested() const { return !target_.empty(); }
  // After the event loop has ended. Returns only when the program could not be started.
  std::string exec_now();

 private:
  Shell& shell_;
  std::string application_id_;
  std::function<std::string()> program_;
  std::function<std::vector<std::string>()> watcher_;
  std::string target_;
  std::vector<std::string> watcher_command_;
};

// Gives up the single-instance name and replaces this process with `program` (no arguments),
// starting `watcher` (when not empty) beside it as a restart does. Returns only when that
// failed, with the reason.
std::string replace_process(const std::string& application_id, const std::string& program,
                            const std::vector<std::string>& watcher = {});

// Waits, at most `bound`, until no process owns `name` on the session bus (a process that was
// just ended may still hold it for a moment).
void wait_until_name_free(const std::string& name, std::chrono::milliseconds bound);

}  // namespace brindlex::platform
