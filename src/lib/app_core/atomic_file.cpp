#include "app_core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

Status ensure_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat existing {};
  if (::stat(folder.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return {};
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    const int error = errno;
    if (error == EEXIST) {
      struct stat info {};
      if (::stat(current.c_str(), &info) != 0) return fail(system_text(errno));
      if (!S_ISDIR(info.st_mode)) return fail(system_text(ENOTDIR));
      continue;
    }
    // A parent we cannot create but that exists (e.g. permission on "/") is fine.
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return fail(system_text(error));
  }
  return {};
}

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

Status write_file_atomically(const std::filesystem::path& link_or_file, std::string_view content) {
  BRINDLEX_TRY(const std::filesystem::path file, link_target(link_or_file));
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // Appended, not "." + std::string: GCC 12 warns falsely (-Wrestrict) at -O3.
  std::string pattern = (folder / std::string(".").append(file.filename().string()).append(".tmp-XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return fail(system_text(errno));
  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return fail(system_text(error));
  };
  if (::fchmod(fd, 0600) != 0) return abandon(errno);
  if (!write_all(fd, content)) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(pattern.c_str());
    return fail(system_text(error));
  }
  if (::rename(pattern.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(pattern.c_str());
    return fail(system_text(error));
  }
  // Make the rename itself durable; a failure here does not undo the save.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(system_text(errno));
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
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

}  // namespace brindlex
