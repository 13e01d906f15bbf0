#pragma once
// Start at login through an XDG autostart entry: <config>/autostart/<name>.desktop, where
// <config> is $XDG_CONFIG_HOME, else ~/.config. The entry starts this program without arguments.
#include <filesystem>
#include <string>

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

 private:
  std::string name_;
  std::filesystem::path executable_;
};

// The running program's own file (/proc/self/exe), or an empty path.
std::filesystem::path current_executable();

// Quotes one Exec argument as the desktop entry format requires (reserved characters quoted,
// '"', '`', '$' and '\' escaped, '%' doubled, then the string escaping of the key's value).
std::string desktop_exec_quote(const std::string& argument);

}  // namespace brindlex::platform
