#include "app_core/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace brindlex {
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

#ifdef BRINDLEX_TEST_HOOKS
std::atomic<long long> g_fail_after_bytes{-1};
#endif

// Writes everything or fails with errno set.
bool write_all(int fd, std::string_view content) {
  std::size_t done = 0;
#ifdef BRINDLEX_TEST_HOOKS
  const long long limit = g_fail_after_bytes.load();
#endif
  while (done < content.size()) {
    std::size_t chunk = content.size() - done;
#ifdef BRINDLEX_TEST_HOOKS
    if (limit >= 0) {
      if (static_cast<long long>(done) >= limit) {
        errno = ENOSPC;
        return false;
      }
      chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(limit) - done);
    }
#endif
    const ssize_t n = ::write(fd, content.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
#ifdef BRINDLEX_TEST_HOOKS
  if (limit >= 0 && static_cast<long long>(content.size()) > limit) {
    errno = ENOSPC;
    return false;
  }
#endif
  return true;
}

}  // namespace

#ifdef BRINDLEX_TEST_HOOKS
void set_atomic_write_failure_after_bytes(long long bytes) { g_fail_after_bytes.store(bytes); }
#endif

namespace {

// The file a path finally names: symbolic links followed (a library file linked into a synced
// folder is saved in that folder, and stays a link). The path itself when it is no link.
Result<std::filesystem::path> link_target(const std::filesystem::path& file) {
  std::filesystem::path current = file;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return fail(system_text(errno));
    target.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(target);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return fail(system_text(ELOOP));
}

}  // namespace

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

// "<pid>-<six letters or digits>": the tail mkostemp fills in after our own pid.
bool is_writer_tail(std::string_view tail) {
  const std::size_t dash = tail.find('-');
  if (dash == 0 || dash == std::string_view::npos || tail.size() - dash - 1 != 6) return false;
  for (std::size_t i = 0; i < dash; ++i) {
    if (tail[i] < '0' || tail[i] > '9') return false;
  }
  for (char c : tail.substr(dash + 1)) {
    const bool letter_or_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter_or_digit) return false;
  }
  return true;
}

// ".<file>.tmp-<pid>-XXXXXX", as write_file_atomically names its temporary files.
bool is_temporary_name(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return false;
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark < 2) return false;
  return is_writer_tail(name.substr(mark + kTemporaryMark.size()));
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

struct LockedTemporary {
  int fd = -1;
  std::string path;
};

// A new temporary file beside the target, created 0600 and locked until its writer closes it.
// A sweep (of this or another process) may meet the file in the instant between its creation and
// the lock and remove it; the writer then finds its name gone and starts over with a new one.
Result<LockedTemporary> create_locked_temporary(const std::filesystem::path& folder, const std::string& file_name) {
  int error = EEXIST;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string path =
        (folder /
         std::string(".").append(file_name).append(kTemporaryMark).append(std::to_string(::getpid())).append("-XXXXXX"))
            .string();
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return fail(system_text(errno));
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      error = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return fail(system_text(error));
    }
    struct stat by_fd {
    }, by_name{};
    if (::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_name) == 0 && same_file(by_fd, by_name)) {
      return LockedTemporary{fd, std::move(path)};
    }
    ::close(fd);  // the name was swept away: it is no longer ours to remove
  }
  return fail(system_text(error));
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& link_or_file, std::string_view content) {
  BRINDLEX_TRY(const std::filesystem::path file, link_target(link_or_file));
  return replace_file_atomically(file, content);
}

Status replace_file_atomically(const std::filesystem::path& file, std::string_view content) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  BRINDLEX_TRY(const LockedTemporary temporary, create_locked_temporary(folder, file.filename().string()));
  // The lock on the temporary file lasts until it is closed, so it is closed only after the
  // rename: until then a sweep must take the file for one that is still being written.
  auto abandon = [&](int error) {
    ::unlink(temporary.path.c_str());
    ::close(temporary.fd);
    return fail(system_text(error));
  };
  if (::fchmod(temporary.fd, 0600) != 0) return abandon(errno);
  if (!write_all(temporary.fd, content)) return abandon(errno);
  if (::fsync(temporary.fd) != 0) return abandon(errno);
  if (::rename(temporary.path.c_str(), file.c_str()) != 0) return abandon(errno);
  // The content is on disk already (fsync above): a failing close cannot lose it.
  ::close(temporary.fd);
  // Make the rename itself durable; a failure here does not undo the save.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::size_t remove_stale_temporary_files(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  const int dir_fd = ::dirfd(dir);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!is_temporary_name(name)) continue;
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {
    }, named{};
    // Its writer still holds the lock while it writes; a free lock means the writer is gone.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named) &&
        ::unlinkat(dir_fd, name.c_str(), 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& file, std::size_t max_bytes) {
  // Non-blocking, so that a pipe put in a file's place cannot hold the reader.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(system_text(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    ::close(fd);
    if (S_ISDIR(info.st_mode)) return fail(system_text(EISDIR));
    return fail(info.st_mode != 0 ? std::string("not a regular file") : system_text(error));
  }
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    ::close(fd);
    return fail("the file is larger than " + std::to_string(max_bytes >> 20) + " MiB");
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(system_text(error));
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > max_bytes) {  // it grew while being read
      ::close(fd);
      return fail("the file is larger than " + std::to_string(max_bytes >> 20) + " MiB");
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

}  // namespace brindlex
