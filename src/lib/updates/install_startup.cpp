#include "updates/install_startup.h"

#include "app_core/log_file.h"
#include "platform/runtime.h"
#include "updates/install_record.h"

namespace brindlex {

StartCheck check_install_before_windows(const InstallLayout& layout, const std::filesystem::path& running) {
  StartCheck check = check_install_at_start(layout, program_folder(running));
  for (const std::string& line : check.log_lines) append_log_without_app(line);
  return check;
}

void confirm_install_start(App& app, const InstallLayout& layout, const std::filesystem::path& running) {
  auto confirm = [&app, layout, folder = program_folder(running)] {
    const StartConfirmation confirmation = confirm_start(layout, folder);
    for (const std::string& line : confirmation.log_lines) append_log(app, line);
    for (const std::string& line : tidy_install(layout)) append_log(app, line);
  };
  if (app.services.runtime) {
    app.services.runtime->spawn_blocking(std::move(confirm));
  } else {
    confirm();
  }
}

}  // namespace brindlex
