#pragma once
// Start at login through an XDG autostart entry: <config>/autostart/<name>.desktop, where
// <config> is $XDG_CONFIG_HOME, else ~/.config. The entry starts this program without arguments.
#include <filesystem>
#include <string>

#include "common/desktop_entry_text.h"
#include "platform/autostart.h"

namespace brindlex::platform {

class XdgAutostart final : public Autostart {
 public:
  // `name` is the product name ("Brindlex"); `executable` the program to start.
  XdgAutostart(std::string name, std::filesystem::path executable);

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

  Result<std::filesystem::path> entry_path() const;

  // At start-up: an existing entry whose Exec names a program inside `stale_folder` (an
  // install's versions/ folder) is written again to start this autostart's program, the rest of
  // the entry kept. Answers whether it was rewritten.
  Result<bool> repoint_entry_from(const std::filesystem::path& stale_folder);

 private:
  std::string name_;
  std::filesystem::path executable_;
};

// The running program's own file (/proc/self/exe), or an empty path.
std::filesystem::path current_executable();

}  // namespace brindlex::platform
