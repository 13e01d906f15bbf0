/*
 * Creates a folder path one component at a time from the top, stopping at the first component that
 * is neither created nor already a folder.
 */
#include "common/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace brindlex {
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

}  // namespace

Status ensure_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat existing {};
  // stat follows links, so a link to a folder counts as one.
  if (::stat(folder.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return {};
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    const int error = errno;
    // The name may be taken by something other than a folder, which fails with ENOTDIR's text.
    if (error == EEXIST) {
      struct stat info {};
      if (::stat(current.c_str(), &info) != 0) return fail(system_text(errno));
      if (!S_ISDIR(info.st_mode)) return fail(system_text(ENOTDIR));
      continue;
    }
    // A parent we cannot create but that exists (e.g. permission on "/") is fine.
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    // Reports mkdir's saved error, since the stat above may have changed errno.
    return fail(system_text(error));
  }
  return {};
}

}  // namespace brindlex
