#pragma once
// The test session's keyring daemon (scripts/with-test-session runs gnome-keyring).
#include <sys/types.h>

#include <chrono>
#include <string>

namespace brindlex::testing {

// The bound for a credential store where the test session's keyring is meant to answer: a
// keyring starved of CPU still answers well within it. A test of the bound itself stops the
// keyring and gives its store a short bound of its own.
inline constexpr std::chrono::seconds kAnsweringKeyringBound{30};

// The test session keyring's password.
inline constexpr const char* kSessionPassword = "brindlex-test";

// The default collection's object path ("" when there is none).
std::string default_collection_path();
// Locks the collection, as the desktop does when the screen locks.
void lock_collection(const std::string& path);
// Unlocks without a prompt, with the session's password (gnome-keyring's own interface).
void unlock_collection(const std::string& path);

// The process id of the owner of org.freedesktop.secrets on the session bus; 0 when none.
pid_t keyring_daemon_pid();

}  // namespace brindlex::testing
