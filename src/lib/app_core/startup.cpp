/*
 * Runs the program's start, window, tray, quit and restart steps over the services in App, most of
 * which may be absent. Work owned by other parts comes in through StartupHooks, whose callbacks
 * are tested before use. Quitting from the tray and restarting both go through run_quit_cleanup
 * before the process is asked to end. A restart first tries to hold dictations, and
 * attempt_restart schedules itself again until it may go ahead.
 */
#include "app_core/startup.h"

#include "app_core/atomic_file.h"
#include "app_core/hud_window.h"
#include "app_core/log_file.h"
#include "app_core/status_events.h"
#include "platform/main_thread.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "platform/updater.h"

namespace brindlex {

namespace {

// A save cut short by a kill leaves its temporary file behind; those whose writer is gone are
// removed once per start, off the main thread (the folder may sit on a slow disk).
void sweep_data_folder(App& app) {
  if (app.services.paths == nullptr) return;
  auto folder = app.services.paths->data_folder();
  if (!folder) return;
  // The folder is copied into the job, which may run after this function has returned.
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
  // A failure here is reported, but the start goes on.
  if (auto prepared = make_hud_click_through(app); !prepared) report_error(app, prepared.error());
  append_log(app, "--- Brindlex started (Linux) ---");
  sweep_data_folder(app);
  if (hooks.register_hotkey) hooks.register_hotkey(app);
  return {};
}

bool on_close_requested(App& app, std::string_view window_label) {
  if (window_label != kMainWindowLabel) return false;
  if (app.services.shell) app.services.shell->hide_window(kMainWindowLabel);
  // The answer is true even when there is no shell to hide the window; other windows get false and
  // are left alone.
  return true;
}

void bring_main_window_forward(App& app) {
  platform::Shell* shell = app.services.shell;
  if (!shell || !shell->has_window(kMainWindowLabel)) return;
  // The window is shown and unminimised before it is asked to take the focus.
  shell->show_window(kMainWindowLabel);
  shell->unminimize_window(kMainWindowLabel);
  shell->focus_window(kMainWindowLabel);
}

void on_second_instance(App& app) { bring_main_window_forward(app); }

void on_tray_menu(App& app, std::string_view item_id, const StartupHooks* hooks) {
  if (item_id == kTrayOpenId) {
    bring_main_window_forward(app);
  } else if (item_id == kTrayQuitId) {
    run_quit_cleanup(app, hooks);
    if (app.services.shell) app.services.shell->request_exit(0);
  }
}

void run_quit_cleanup(App& app, const StartupHooks* hooks) {
  if (!hooks) return;
  for (const auto& hook : hooks->before_quit) {
    // Each hook has its own try block, so one that throws does not keep later ones from running or
    // stop the quit.
    try {
      hook(app);
    } catch (...) {
    }
  }
}

const std::string_view kRestartWaitText =
    "The update is installed. Brindlex restarts once the dictation in progress is delivered.";

namespace {

// Shared by the successive looks: each scheduled callback holds a shared_ptr to it, which keeps
// done and told alive between them.
struct RestartWait {
  App& app;
  const StartupHooks* hooks;
  std::function<void(Status)> done;
  bool told = false;
};

// One look (main thread): restart now, or look again shortly. The pipeline's own bounds (the
// recording limit, the request timeouts, the paste's key wait) end every dictation.
void attempt_restart(const std::shared_ptr<RestartWait>& wait) {
  App& app = wait->app;
  // Without a hold hook there is nothing to wait for, so the restart goes ahead at once.
  const DictationHold hold =
      wait->hooks && wait->hooks->hold_dictations ? wait->hooks->hold_dictations(app) : DictationHold::held;
  if (hold != DictationHold::held) {
    platform::Runtime* runtime = app.services.runtime;
    platform::MainThread* main_thread = app.services.main_thread;
    // Looking again needs both the timer and the main thread; with either absent the code goes on
    // to restart.
    if (runtime && main_thread) {
      // told limits the log line and the event to one per wait, however many looks follow.
      if (hold == DictationHold::in_flight && !wait->told) {
        wait->told = true;
        append_log(app, "restart: waiting until the dictation in progress is delivered");
        emit_event(app, kRestartWaitEvent, std::string(kRestartWaitText));
      }
      // The timer callback only posts to the main thread, so the next look runs there too.
      runtime->after(kRestartWaitPoll, [wait, main_thread] { main_thread->post([wait] { attempt_restart(wait); }); });
      return;
    }
  }
  if (wait->told) append_log(app, "restart: the dictation was delivered");
  run_quit_cleanup(app, wait->hooks);
  platform::ProcessRestart* restart = app.services.restart;
  Status restarted = restart ? restart->restart() : fail("Restarting is not available.");
  // A failed restart leaves the program running, so a hold taken above is given back; otherwise
  // dictations would stay held.
  if (!restarted && hold == DictationHold::held && wait->hooks && wait->hooks->release_dictations) {
    wait->hooks->release_dictations(app);
  }
  wait->done(std::move(restarted));
}

}  // namespace

void restart_after_dictation(App& app, const StartupHooks* hooks, std::function<void(Status)> done) {
  attempt_restart(std::make_shared<RestartWait>(RestartWait{app, hooks, std::move(done)}));
}

}  // namespace brindlex
