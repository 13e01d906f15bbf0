#include "app_core/startup.h"

#include "app_core/hud_window.h"
#include "app_core/log_file.h"
#include "app_core/status_events.h"
#include "platform/shell.h"

namespace brindlex {

Status setup_hook(App& app, StartupHooks& hooks) {
  if (hooks.spawn_model_check) hooks.spawn_model_check(app);
  if (auto prepared = make_hud_click_through(app); !prepared) report_error(app, prepared.error());
  append_log(app, "--- Brindlex started (Linux) ---");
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
