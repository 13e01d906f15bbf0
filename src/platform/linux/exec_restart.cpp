#include "platform/linux/exec_restart.h"

#include <gio/gio.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  if (reply != nullptr) g_variant_unref(reply);
  g_clear_error(&error);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace

ExecProcessRestart::ExecProcessRestart(Shell& shell, std::string application_id, std::function<std::string()> program)
    : shell_(shell), application_id_(std::move(application_id)), program_(std::move(program)) {}

Status ExecProcessRestart::restart() {
  const std::string program = program_ ? program_() : std::string();
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    return fail("the program to restart (" + program + ") cannot be started");
  }
  target_ = program;
  shell_.request_exit(0);
  return {};
}

std::string ExecProcessRestart::exec_now() {
  release_bus_name(application_id_);
  // Nothing of this process (X connections with their key grabs, sockets, files) passes to the new one.
  (void)::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  char* const argv[] = {target_.data(), nullptr};
  ::execv(target_.c_str(), argv);
  return "could not start " + target_ + ": " + std::strerror(errno);
}

}  // namespace brindlex::platform
