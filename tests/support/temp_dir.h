#pragma once
// A fresh private folder under the system's temporary folder, removed with its content at the end.
#include <filesystem>
#include <string>
#include <string_view>

namespace brindlex::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Small file helpers for tests.
std::string read_file(const std::filesystem::path& file);                      // "" when missing
void write_file(const std::filesystem::path& file, std::string_view content);  // creates parents

}  // namespace brindlex::testing
