#pragma once
// The test session's keyring daemon (scripts/with-test-session runs gnome-keyring).
#include <sys/types.h>

#include <chrono>

namespace brindlex::testing {

// The bound for a credential store where the test session's keyring is meant to answer: a
// keyring starved of CPU still answers well within it. A test of the bound itself stops the
// keyring and gives its store a short bound of its own.
inline constexpr std::chrono::seconds kAnsweringKeyringBound{30};

// The process id of the owner of org.freedesktop.secrets on the session bus; 0 when none.
pid_t keyring_daemon_pid();

}  // namespace brindlex::testing
