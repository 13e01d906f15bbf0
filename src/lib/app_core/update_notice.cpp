/*
 * Keeps at most one pending note in the shared state, under a mutex, until a page can receive it.
 */
#include "app_core/update_notice.h"

#include <mutex>

#include "app_core/status_events.h"

namespace brindlex {

void owe_update_notice(App& app, std::string note) {
  if (note.empty()) return;
  std::lock_guard lock(app.state.owed_update_notice_mutex);
  app.state.owed_update_notice = std::move(note);
}

void deliver_owed_update_notice(App& app) {
  std::string note;
  {
    std::lock_guard lock(app.state.owed_update_notice_mutex);
    // Taking and clearing in one locked step keeps two deliveries from sending the same note.
    note.swap(app.state.owed_update_notice);
  }
  if (!note.empty()) emit_event(app, kUpdateRestoredEvent, note);
}

}  // namespace brindlex
