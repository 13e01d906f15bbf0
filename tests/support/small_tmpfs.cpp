/*
 * Mounts a size-limited tmpfs over a folder, so that a test can run a file system out of space and
 * free it again. Check mount_error() before calling fill(): without the mount, the filler would
 * grow on the file system underneath.
 */
#include "support/small_tmpfs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace brindlex::testing {
namespace {

constexpr const char* kFillerName = ".filler";

}  // namespace

SmallTmpfs::SmallTmpfs(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
  std::error_code ignored;
  std::filesystem::create_directories(folder_, ignored);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    mount_error_ = "cannot mount a tmpfs over " + folder_.string() + ": " + std::system_category().message(errno);
  }
}

SmallTmpfs::~SmallTmpfs() {
  // MNT_DETACH lets the unmount go through even while a file there is still open.
  if (!mount_error_) (void)::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallTmpfs::fill() {
  const std::filesystem::path filler = folder_ / kFillerName;
  // Appending lets a repeated fill() extend an existing filler and claim space freed since.
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'f');
  bool full = false;
  for (;;) {
    // A short write counts as progress; the next one fails with ENOSPC once nothing is left.
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n >= 0) continue;
    if (errno == EINTR) continue;
    full = errno == ENOSPC;
    break;
  }
  ::close(fd);
  return full;
}

void SmallTmpfs::empty() {
  std::error_code ignored;
  std::filesystem::remove(folder_ / kFillerName, ignored);
}

}  // namespace brindlex::testing
