/*
 * Turns start at login on and off by writing, reading and removing one desktop entry, whose path
 * is worked out again from the environment on each call. Enabling and repointing both build the
 * full text in memory and hand it to one writer, which fills a temporary file, has GLib confirm
 * that it starts the program, and only then renames it over the entry. A failure before the rename
 * therefore leaves the previous entry as it was.
 */
#include "platform/linux/xdg_autostart.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include "common/fill_text.h"

namespace brindlex::platform {

namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

Result<std::filesystem::path> config_home() {
  // A relative XDG_CONFIG_HOME counts as unset, so the entry's place never depends on the working
  // directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config";
  return fail("the home folder is not known");
}

// Whether the desktop reads the entry in `file` as one that starts `program`: GLib loads it (and
// looks its Exec program up), and its Exec, expanded and split as a launch does, ends in `program`.
bool entry_starts(const std::filesystem::path& file, const std::string& program) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (info == nullptr) return false;
  const char* exec = g_app_info_get_commandline(G_APP_INFO(info));
  std::string expanded;
  // "%%" stands for a literal percent sign, so "/opt/a%%b" is compared as "/opt/a%b". Any other
  // "%" starts a field code, which a launch would replace or drop, so such an entry is refused.
  bool field_code = false;
  for (const char* c = exec ? exec : ""; *c; ++c) {
    if (*c == '%' && c[1] == '%') {
      expanded += '%';
      ++c;
    } else {
      field_code = field_code || *c == '%';
      expanded += *c;
    }
  }
  gint argc = 0;
  gchar** argv = nullptr;
  const bool parsed = !expanded.empty() && g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr);
  // Comparing the last argument lets a wrapper come before the program, but the program itself
  // must have no arguments after it.
  const bool starts = parsed && !field_code && argc >= 1 && program == argv[argc - 1];
  g_strfreev(argv);
  g_object_unref(info);
  return starts;
}

// With `starts_program`, the written file takes the entry's place only when it starts that program.
Status write_atomically(const std::filesystem::path& file, const std::string& content,
                        const std::string& starts_program = {}) {
  std::filesystem::path temp = file;
  // The temporary file sits beside the entry, so the rename stays within one folder and replaces
  // the entry in a single step.
  temp += ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close and unlink, which can overwrite errno.
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(errno_text(error));
    }
    // A write may take only part of the data; the loop goes on from here.
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that a crash does not leave the entry's name on a
  // file with missing content.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  if (!starts_program.empty() && !entry_starts(temp, starts_program)) {
    ::unlink(temp.c_str());
    return fail(fill_text("the desktop could not start {} from it", starts_program));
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
  // An entry that cannot be opened counts as not enabled, not as an error.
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
        << "Exec=" << desktop_exec_line(executable_.string()) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  if (auto written = write_atomically(*path, entry.str(), executable_.string()); !written) {
    return fail(fill_text("Could not create the login entry: {}", written.error()));
  }
  return {};
}

Result<bool> XdgAutostart::repoint_entry_from(const std::filesystem::path& stale_folder) {
  BRINDLEX_TRY(auto path, entry_path());
  std::ifstream in(path);
  if (!in || executable_.empty()) return false;
  // The folder as it stands inside an Exec value (quoted or not, the characters escape alike).
  std::string folder = desktop_exec_quote(stale_folder.string() + "/");
  // Quotes in an Exec value enclose the whole program path, so the folder's own closing quote
  // would never match in the middle of it.
  if (folder.size() >= 2 && folder.front() == '"') folder = folder.substr(1, folder.size() - 2);
  std::string text;
  std::string line;
  bool stale = false;
  while (std::getline(in, line)) {
    if (line.starts_with("Exec=") && line.find(folder) != std::string::npos) {
      line = "Exec=" + desktop_exec_line(executable_.string());
      stale = true;
    }
    text += line + "\n";
  }
  // Without a stale Exec line the file is not touched.
  if (!stale) return false;
  if (auto written = write_atomically(path, text, executable_.string()); !written) {
    return fail(fill_text("Could not update the login entry: {}", written.error()));
  }
  return true;
}

Status XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return fail(fill_text("Could not remove the login entry: {}", path.error()));
  std::error_code error;
  // Removing a missing file sets no error, so disabling twice succeeds.
  std::filesystem::remove(*path, error);
  if (error) return fail(fill_text("Could not remove the login entry: {}", error.message()));
  return {};
}

}  // namespace brindlex::platform
