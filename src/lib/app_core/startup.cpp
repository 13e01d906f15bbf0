#include "app_core/startup.h"

#include "app_core/atomic_file.h"
#include "app_core/hud_window.h"
#include "app_core/log_file.h"
#include "app_core/status_events.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace brindlex {

namespace {

// A save cut short by a kill leaves its temporary file behind; those whose writer is gone are
// removed once per start, off the main thread (the folder may sit on a slow disk).
void sweep_data_folder(App& app) {
  if (app.services.paths == nullptr) return;
  auto folder = app.services.paths->data_folder();
  if (!folder) return;
  auto sweep = [folder = *folder] { (void)remove_stale_temporary_files(folder); };
  if (app.services.runtime != nullptr) {
    app.services.runtime->spawn_blocking(std::move(sweep));
  } else {
    sweep();
  }
}

}  // namespace

Status setup_hook(App& app, StartupHooks& hooks) {
  if (hooks.spawn_model_check) hooks.spawn_model_check(app);
  if (auto prepared = make_hud_click_through(app); !prepared) report_error(app, prepared.error());
  append_log(app, "--- Brindlex started (Linux) ---");
  sweep_data_folder(app);
  if (hooks.register_hotkey) hooks.register_hotkey(app);
  return {};
}

bool on_close_requested(App& app, std::string_view window_label) {
  if (window_label != kMainWindowLabel) return false;
  if (app.services.shell) app.services.shell->hide_window(kMainWindowLabel);
  return true;
}

void bring_main_window_forward(App& app) {
  platform::Shell* shell = app.services.shell;
  if (!shell || !shell->has_window(kMainWindowLabel)) return;
  shell->show_window(kMainWindowLabel);
  shell->unminimize_window(kMainWindowLabel);
  shell->focus_window(kMainWindowLabel);
}

void on_second_instance(App& app) { bring_main_window_forward(app); }

void on_tray_menu(App& app, std::string_view item_id, const StartupHooks* hooks) {
  if (item_id == kTrayOpenId) {
    bring_main_window_forward(app);
  } else if (item_id == kTrayQuitId) {
    if (hooks) {
      for (const auto& hook : hooks->before_quit) {
        try {
          hook(app);
        } catch (...) {
        }
      }
    }
    if (app.services.shell) app.services.shell->request_exit(0);
  }
}

}  // namespace brindlex
