/*
 * Replaces files and links so that readers find either the old or the new one, never a
 * half-written state. New content is prepared under a unique hidden name in the target's folder,
 * renamed over the target, and the folder is then synced. The same process-id suffix can be read
 * back from a name to judge whether its maker may still be at work.
 */
#include "embedded_config/install_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>

namespace brindlex {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// ".<name>.<unique suffix>" beside `file`. Built by appending: "." + std::string makes GCC 12 warn
// falsely (-Wrestrict) at -O3.
fs::path temporary_beside(const fs::path& file) {
  // The same folder keeps both names on one filesystem, which an atomic rename requires.
  return file.parent_path() / std::string(".").append(file.filename().string()).append(".").append(unique_suffix());
}

}  // namespace

std::string unique_suffix() {
  std::random_device device;
  char text[32];
  std::snprintf(text, sizeof text, "%d-%08x", static_cast<int>(getpid()), static_cast<unsigned>(device()));
  return text;
}

// The number must be positive and followed by "-": with prefix ".incoming-",
// ".incoming-412-0a1b2c3d" gives 412, while ".incoming-412" gives nothing.
std::optional<int> maker_pid(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  int pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-' || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// Signal 0 delivers nothing and only tests for existence. A permission error means the process
// exists, so any error but ESRCH counts as running; a reused id also errs towards keeping things.
bool process_may_be_running(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

Status write_file_atomically(const fs::path& path, const std::string& content, unsigned mode) {
  const fs::path temporary = temporary_beside(path);
  // O_EXCL refuses an existing name, so another writer's temporary file is not overwritten. The
  // mode is still narrowed by the umask.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail("could not write " + path.string() + ": " + errno_text(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    // A write may take only part of the buffer, so the loop goes on from the count already
    // written; an interrupted call is simply repeated.
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail("could not write " + path.string() + ": " + errno_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename makes it visible; otherwise a crash could leave
  // the final name on an empty or partial file.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail("could not write " + path.string() + ": " + errno_text(error));
  }
  sync_folder(path.parent_path());
  return {};
}

Status replace_link(const fs::path& link, const std::string& target) {
  const fs::path temporary = temporary_beside(link);
  // symlink cannot replace an existing name, and deleting the old link first would leave a moment
  // without one; hence a second link and a rename.
  if (::symlink(target.c_str(), temporary.c_str()) != 0) {
    return fail("could not make the link " + link.string() + ": " + errno_text(errno));
  }
  if (::rename(temporary.c_str(), link.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail("could not switch the link " + link.string() + ": " + errno_text(error));
  }
  sync_folder(link.parent_path());
  return {};
}

// Best effort: a failure is not reported, as the rename has already taken effect by then.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace brindlex
