#pragma once
// A small tmpfs mounted over a folder, for tests of what a full disk does: fill() takes its last
// free byte, empty() gives the space back. Unmounted when it goes away. Mounting needs root (the
// test session and CI run as root); mount_error() says why it could not be mounted.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace brindlex::testing {

class SmallTmpfs {
 public:
  // Mounts over `folder` (created when missing) a tmpfs of `bytes` with mode 0700.
  explicit SmallTmpfs(std::filesystem::path folder, std::size_t bytes = 256 * 1024);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  const std::optional<std::string>& mount_error() const { return mount_error_; }

  // Writes a filler file until the file system reports that no space is left; true then.
  bool fill();
  // Removes the filler.
  void empty();

 private:
  std::filesystem::path folder_;
  std::optional<std::string> mount_error_;
};

}  // namespace brindlex::testing
