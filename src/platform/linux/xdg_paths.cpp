#include "platform/linux/xdg_paths.h"

#include <fstream>
#include <string>

#include "common/private_folder.h"

namespace brindlex::platform {
namespace {

// XDG_DOWNLOAD_DIR="$HOME/Downloads" from user-dirs.dirs; none when missing or unusable.
std::optional<std::filesystem::path> user_dirs_download(const std::filesystem::path& file, const std::string& home) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    const std::string prefix = "XDG_DOWNLOAD_DIR=";
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(start + prefix.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    if (value.empty() || value[0] != '/') return std::nullopt;
    if (value == home || value == home + "/") return std::nullopt;  // "disabled" per the XDG rules
    return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> XdgPaths::data_folder() {
  auto folder =
      data_folder_rule(environment_.get("APPDATA"), environment_.get("XDG_DATA_HOME"), environment_.get("HOME"));
  if (!folder) return fail("no home folder: HOME is not set");
  // Creating it is best effort here: its users create it again and report their own failure
  // ("Could not create the app data directory: …"); only an unknown place fails to locate.
  (void)ensure_private_folder(*folder);
  return *folder;
}

Result<std::filesystem::path> XdgPaths::downloads_folder() {
  auto home = environment_.get("HOME");
  if (!home || home->empty() || (*home)[0] != '/') return fail("no home folder: HOME is not set");
  std::filesystem::path config;
  auto xdg_config = environment_.get("XDG_CONFIG_HOME");
  if (xdg_config && !xdg_config->empty() && (*xdg_config)[0] == '/') {
    config = *xdg_config;
  } else {
    config = std::filesystem::path(*home) / ".config";
  }
  if (auto dir = user_dirs_download(config / "user-dirs.dirs", *home)) return *dir;
  return std::filesystem::path(*home) / "Downloads";
}

}  // namespace brindlex::platform
