#include "app_core/status_events.h"

#include <cstdio>
#include <string>
#include <utility>

#include "app_core/hud_window.h"
#include "app_core/log_file.h"
#include "common/unicode_text.h"
#include "platform/main_thread.h"
#include "platform/shell.h"

namespace brindlex {

void emit_event(App& app, std::string_view event, const nlohmann::json& payload) {
  try {
    platform::MainThread* main_thread = app.services.main_thread;
    if (!main_thread) return;
    std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    main_thread->post([&app, name = std::string(event), text = std::move(text)] {
      if (app.services.shell) app.services.shell->emit_to_all(name, text);
    });
  } catch (...) {
    // Sending events is best effort.
  }
}

void emit_recording_status(App& app, std::string_view status) {
  emit_event(app, kRecordingStatusEvent, nlohmann::json(std::string(status)));
}

namespace {

// A program in the tray usually has no window shown: the page would tell nobody. Decided on the
// main thread, after the event, so a window shown meanwhile gets the page's message only.
void notify_unless_main_window_shown(App& app, std::string_view message) {
  try {
    platform::MainThread* main_thread = app.services.main_thread;
    if (!main_thread) return;
    main_thread->post([&app, text = std::string(message)] {
      platform::Shell* shell = app.services.shell;
      if (shell && !shell->window_shown(kMainWindowLabel)) shell->notify_user(text);
    });
  } catch (...) {
  }
}

void report(App& app, std::string_view message, bool hide_hud, std::string_view event = kRecordingErrorEvent) {
  try {
    append_log(app, std::string("ERROR: ") + std::string(message));
  } catch (...) {
  }
  if (hide_hud) set_hud_visible(app, false);
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  emit_event(app, event, nlohmann::json(std::string(message)));
  notify_unless_main_window_shown(app, message);
}

}  // namespace

void report_error(App& app, std::string_view message) { report(app, message, true); }

void report_error_keeping_hud(App& app, std::string_view message) { report(app, message, false); }

void report_notice(App& app, std::string_view message) { report(app, message, false, kRecordingNoticeEvent); }

std::string detail_or_fallback(const std::optional<std::string>& detail, std::string_view fallback) {
  if (detail && !text::is_blank(*detail)) return *detail;
  return std::string(fallback);
}

}  // namespace brindlex
