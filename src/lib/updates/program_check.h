#pragma once
// Whether a version's program still starts, and how a process of it ended. A program that a
// system upgrade broke (a library it links was removed) or a damaged file fails before it does
// anything; "--self-check" loads the program and its libraries and ends at once, so an install
// can tell such a version from a working one without starting the desktop.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace brindlex {

inline constexpr std::string_view kSelfCheckArgument = "--self-check";

// Runs `program --self-check` (input from /dev/null, output dropped) and waits at most `bound`
// (it is then ended). Fails with why it does not start: its exit status or signal and the first
// line it wrote to its error output (the loader's message).
Status program_self_check(const std::filesystem::path& program,
                          std::chrono::milliseconds bound = std::chrono::seconds(30));

// How a process ended, from its wait status: "it ended with exit status 1", "it was ended by
// signal 15 (Terminated)".
std::string describe_end(int wait_status);

// True when the wait status is an end that was asked of the program from outside (an end signal
// of a logout or `kill`, SIGKILL, or a clean exit 0 after such a request), not a failure of its own
// (a non-zero exit status or a crash).
bool ended_from_outside(int wait_status);

// The wait status of a process that has ended and been reaped by its parent, through its pidfd
// (Linux 6.15 and later keep it for any holder of one); nullopt while unknown.
std::optional<int> pidfd_exit_status(int pidfd);

}  // namespace brindlex
