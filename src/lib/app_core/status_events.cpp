#include "app_core/status_events.h"

#include <cstdio>
#include <filesystem>
#include <optional>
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

// A library file and the version of it a notice is about.
struct FileVersion {
  std::string file_name;
  std::string version;
};

// Size and time of change; a file that cannot be looked at has the reason as its version.
std::string version_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return error.message();
  const auto changed = std::filesystem::last_write_time(path, error);
  if (error) return error.message();
  return std::to_string(size) + "@" + std::to_string(changed.time_since_epoch().count());
}

// A program in the tray usually has no window shown, and a shown one is mostly covered by the
// application the user dictates into: the page would tell nobody. Decided on the main thread,
// after the event, so a window made active meanwhile gets the page's message only. A notice about
// a file's version the desktop has shown already is not shown again.
void notify_unless_main_window_active(App& app, std::string_view message, std::optional<FileVersion> about) {
  try {
    platform::MainThread* main_thread = app.services.main_thread;
    if (!main_thread) return;
    main_thread->post([&app, text = std::string(message), about = std::move(about)] {
      platform::Shell* shell = app.services.shell;
      if (!shell || shell->window_active(kMainWindowLabel)) return;
      if (about) {
        std::string& shown = app.state.notified_file_versions[about->file_name];
        if (shown == about->version) return;
        shown = about->version;
      }
      shell->notify_user(text);
    });
  } catch (...) {
  }
}

void report(App& app, std::string_view message, bool hide_hud, std::string_view event = kRecordingErrorEvent,
            std::optional<FileVersion> about = std::nullopt) {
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
  notify_unless_main_window_active(app, message, std::move(about));
}

}  // namespace

void report_error(App& app, std::string_view message) { report(app, message, true); }

void report_error_keeping_hud(App& app, std::string_view message) {
  report(app, message, false, kRecordingNoticeEvent);
}

void report_unreadable_library_file(App& app, LibraryFile file, std::string_view message) {
  FileVersion about{library_file_name(file), ""};
  try {
    auto path = library_file_path(app, file);
    about.version = path ? version_of(*path) : path.error();
  } catch (...) {
  }
  report(app, message, false, kRecordingNoticeEvent, std::move(about));
}

void report_notice(App& app, std::string_view message) { report(app, message, false, kRecordingNoticeEvent); }

std::string detail_or_fallback(const std::optional<std::string>& detail, std::string_view fallback) {
  if (detail && !text::is_blank(*detail)) return *detail;
  return std::string(fallback);
}

}  // namespace brindlex
