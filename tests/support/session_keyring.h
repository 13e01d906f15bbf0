#pragma once
// The test session's keyring daemon (scripts/with-test-session runs gnome-keyring).
#include <sys/types.h>

namespace brindlex::testing {

// The process id of the owner of org.freedesktop.secrets on the session bus; 0 when none.
pid_t keyring_daemon_pid();

}  // namespace brindlex::testing
