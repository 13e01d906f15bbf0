/*
 * Links the installer's start check and confirmation to the log and to the page. A fall-back
 * notice waits in app.state under its mutex until a page is ready to receive it.
 */
#include "app_core/install_startup.h"

#include "app_core/log_file.h"
#include "app_core/status_events.h"
#include "embedded_config/install_record.h"
#include "platform/runtime.h"

namespace brindlex {

StartCheck check_install_before_windows(const InstallLayout& layout, const std::filesystem::path& running) {
  StartCheck check = check_install_at_start(layout, program_folder(running));
  for (const std::string& line : check.log_lines) append_log_without_app(line);
  return check;
}

void owe_update_notice(App& app, std::string note) {
  // An empty note leaves an earlier owed one in place; any other replaces it.
  if (note.empty()) return;
  std::lock_guard lock(app.state.owed_update_notice_mutex);
  app.state.owed_update_notice = std::move(note);
}

void confirm_install_start(App& app, const InstallLayout& layout, const std::filesystem::path& running) {
  // layout and the folder are copied because the task can outlive this call; app is held by
  // reference and must outlive the task.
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

void deliver_owed_update_notice(App& app) {
  std::string note;
  {
    std::lock_guard lock(app.state.owed_update_notice_mutex);
    // Swapping under the mutex empties the owed notice, so a second call sends nothing; the event
    // goes out after the lock is released.
    note.swap(app.state.owed_update_notice);
  }
  if (!note.empty()) emit_event(app, kUpdateRestoredEvent, note);
}

}  // namespace brindlex
