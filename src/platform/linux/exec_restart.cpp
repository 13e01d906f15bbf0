#include "platform/linux/exec_restart.h"

#include <gio/gio.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/process_environment.h"

namespace brindlex::platform {

namespace {

// Gives up the application's name on the session bus and waits for the bus to confirm it, so
// the new process becomes the primary instance instead of handing over to this one.
void release_bus_name(const std::string& name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  if (reply != nullptr) g_variant_unref(reply);
  g_clear_error(&error);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// Starts `command` in a process of its own: the intermediate child ends at once, so the watcher
// is nobody's child here and leaves no zombie behind. Its standard input is a pidfd of this
// process, so it follows the program that replaces this one from before that program runs (one
// that ends at once is still seen, with how it ended). Only async-signal-safe calls after fork.
void start_detached(const std::vector<std::string>& command, char* const* envp) {
  if (command.empty()) return;
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  const pid_t child = ::fork();
  if (child < 0) {
    if (pidfd >= 0) ::close(pidfd);
    return;
  }
  if (child == 0) {
    if (::fork() == 0) {
      ::setsid();
      if (pidfd >= 0) ::dup2(pidfd, 0);
      ::execve(argv[0], argv.data(), envp);
    }
    ::_exit(0);
  }
  if (pidfd >= 0) ::close(pidfd);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Nothing of this process (X connections with their key grabs, sockets, files) passes on.
void close_inherited_files() { (void)::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC); }

// The environment of the new copy of this program (and its watcher): this one's, with the
// provider keys it withheld from other children put back.
class RestartEnvironment {
 public:
  RestartEnvironment() : entries_(environment_for_own_restart()) {
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  char* const* envp() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace

ExecProcessRestart::ExecProcessRestart(Shell& shell, std::string application_id, std::function<std::string()> program,
                                       std::function<std::vector<std::string>()> watcher)
    : shell_(shell),
      application_id_(std::move(application_id)),
      program_(std::move(program)),
      watcher_(std::move(watcher)) {}

Status ExecProcessRestart::restart() {
  const std::string program = program_ ? program_() : std::string();
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    return fail("the program to restart (" + program + ") cannot be started");
  }
  target_ = program;
  watcher_command_ = watcher_ ? watcher_() : std::vector<std::string>();
  shell_.request_exit(0);
  return {};
}

std::string ExecProcessRestart::exec_now() {
  release_bus_name(application_id_);
  close_inherited_files();
  RestartEnvironment environment;
  start_detached(watcher_command_, environment.envp());
  char* const argv[] = {target_.data(), nullptr};
  ::execve(target_.c_str(), argv, environment.envp());
  return "could not start " + target_ + ": " + std::strerror(errno);
}

std::string replace_process(const std::string& application_id, const std::string& program,
                            const std::vector<std::string>& watcher) {
  release_bus_name(application_id);
  close_inherited_files();
  RestartEnvironment environment;
  start_detached(watcher, environment.envp());
  std::string target = program;
  char* const argv[] = {target.data(), nullptr};
  ::execve(target.c_str(), argv, environment.envp());
  return "could not start " + program + ": " + std::strerror(errno);
}

void wait_until_name_free(const std::string& name, std::chrono::milliseconds bound) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    if (!owned) break;
    g_usleep(50 * 1000);
  }
  g_object_unref(bus);
}

}  // namespace brindlex::platform
