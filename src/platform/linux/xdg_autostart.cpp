#include "platform/linux/xdg_autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include "app_core/fill_text.h"
#include <fstream>
#include <sstream>
#include <system_error>

namespace brindlex::platform {

namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

Result<std::filesystem::path> config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config";
  return fail("the home folder is not known");
}

Status write_atomically(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::path temp = file;
  temp += ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(errno_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  return {};
}

}  // namespace

std::filesystem::path current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::string desktop_exec_quote(const std::string& argument) {
  bool needs_quotes = argument.empty();
  for (char c : argument) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) needs_quotes = true;
  }
  std::string exec;
  if (needs_quotes) exec += '"';
  for (char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
    if (c == '%') exec += '%';
    exec += c;
  }
  if (needs_quotes) exec += '"';
  // The value of a string key escapes backslashes once more.
  std::string value;
  for (char c : exec) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

XdgAutostart::XdgAutostart(std::string name, std::filesystem::path executable)
    : name_(std::move(name)), executable_(std::move(executable)) {}

Result<std::filesystem::path> XdgAutostart::entry_path() const {
  BRINDLEX_TRY(auto config, config_home());
  return config / "autostart" / (name_ + ".desktop");
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return fail(fill_text("Could not read the login entry: {}", path.error()));
  std::ifstream in(*path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Status XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return fail(fill_text("Could not create the login entry: {}", path.error()));
  if (executable_.empty()) return fail("Could not create the login entry: the program's path is not known");
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) return fail(fill_text("Could not create the login entry: {}", error.message()));
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << name_ << "\n"
        << "Comment=Start " << name_ << " at login\n"
        << "Exec=" << desktop_exec_quote(executable_.string()) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  if (auto written = write_atomically(*path, entry.str()); !written) {
    return fail(fill_text("Could not create the login entry: {}", written.error()));
  }
  return {};
}

Status XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return fail(fill_text("Could not remove the login entry: {}", path.error()));
  std::error_code error;
  std::filesystem::remove(*path, error);
  if (error) return fail(fill_text("Could not remove the login entry: {}", error.message()));
  return {};
}

}  // namespace brindlex::platform
