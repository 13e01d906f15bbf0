#include "app_core/install_startup.h"

#include "app_core/log_file.h"
#include "app_core/status_events.h"
#include "embedded_config/install_record.h"
#include "platform/runtime.h"

namespace brindlex {

std::optional<std::filesystem::path> check_install_before_windows(const InstallLayout& layout,
                                                                 const std::filesystem::path& running) {
  StartCheck check = check_install_at_start(layout, program_folder(running));
  for (const std::string& line : check.log_lines) append_log_without_app(line);
  return check.run_instead;
}

void confirm_install_start(App& app, const InstallLayout& layout, const std::filesystem::path& running) {
  StartConfirmation confirmation = confirm_start(layout, program_folder(running));
  for (const std::string& line : confirmation.log_lines) append_log(app, line);
  if (!confirmation.note.empty()) {
    std::lock_guard lock(app.state.owed_update_notice_mutex);
    app.state.owed_update_notice = confirmation.note;
  }
  auto tidy = [&app, layout] {
    std::vector<std::string> removed = remove_stale_folders(layout);
    const InstallRecord record = read_install_record(layout);
    // Only once nothing is on trial: the current and the previous good version stay.
    if (record.trying.empty()) {
      for (std::string& name : prune_versions(layout, record)) removed.push_back(std::move(name));
    }
    for (const std::string& name : removed) append_log(app, "updates: removed versions/" + name);
  };
  if (app.services.runtime) {
    app.services.runtime->spawn_blocking(std::move(tidy));
  } else {
    tidy();
  }
}

void deliver_owed_update_notice(App& app) {
  std::string note;
  {
    std::lock_guard lock(app.state.owed_update_notice_mutex);
    note.swap(app.state.owed_update_notice);
  }
  if (!note.empty()) emit_event(app, kUpdateRestoredEvent, note);
}

}  // namespace brindlex
