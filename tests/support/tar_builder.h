#pragma once
// Crafted .tar.gz archives (made with libarchive) for package tests.
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::testing {

struct TarEntry {
  char kind = 'f';  // 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'c' device, 'p' FIFO
  std::string path;
  std::string content = {};  // a file's bytes, or a link's target
  unsigned mode = 0644;
};

std::string make_tar_gz(const std::vector<TarEntry>& entries);

// The entries of a well-formed package tree of that version: bin/brindlex, the version file.
std::vector<TarEntry> package_tree(std::string_view version);

}  // namespace brindlex::testing
