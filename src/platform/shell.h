#pragma once
// The desktop shell as native code sees it once the windows exist: windows found by label,
// events to the pages, monitors and the exit request. Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace brindlex::platform {

// A monitor: its full bounds in physical pixels and its scale factor.
struct MonitorInfo {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale = 1.0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends a named event to the page of every window; the payload is JSON text. Best effort.
  // While a page is starting, events it does not listen to yet are kept for it (a few seconds).
  virtual void emit_to_all(std::string_view event, std::string_view payload_json) = 0;
  // The window's page now listens to the event (called after its listen call was answered):
  // the events kept for it are delivered.
  virtual void page_listens(std::string_view window_label, std::string_view event) {
    (void)window_label;
    (void)event;
  }

  // Window operations by label. Each answers false when there is no such window or the
  // operation could not be done; callers that ignore failures simply ignore the answer.
  virtual bool has_window(std::string_view label) const = 0;
  virtual bool show_window(std::string_view label) = 0;           // shown, may take the focus
  virtual bool show_window_inactive(std::string_view label) = 0;  // shown and raised, never focused
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool unminimize_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  virtual bool move_window(std::string_view label, std::int32_t x, std::int32_t y) = 0;  // physical px
  // The window is the one the user works in: shown, not minimised and holding the keyboard focus.
  virtual bool window_active(std::string_view label) const = 0;

  // The window's native (X11) window exists; the failure text is the shell's own.
  virtual Status realize_window(std::string_view label) = 0;
  // Never activated, no taskbar or switcher entry, kept above other windows.
  virtual Status make_window_overlay(std::string_view label) = 0;
  // Clicks and pointer motion pass through to the windows beneath.
  virtual Status make_window_click_through(std::string_view label) = 0;

  // Takes the whole keyboard for the window (an active grab): every key goes to its page, also
  // the combinations other programs hold. `on_lost` runs on the main thread when the grab ends
  // without release_keyboard: the window is hidden, its page loads anew or stops, or the grab
  // is broken. A second grab replaces the first (whose on_lost does not run).
  virtual Status grab_keyboard(std::string_view label, std::function<void()> on_lost) {
    (void)label;
    (void)on_lost;
    return fail("this desktop shell cannot take the keyboard");
  }
  virtual void release_keyboard() {}

  // Shows a message through the desktop's notification service, for a background program whose
  // windows nobody may be looking at. One notification at a time: a new one replaces the last.
  // It carries the program's icon, and clicking it opens the main window. Best effort.
  virtual void notify_user(std::string_view message) = 0;

  virtual std::optional<MonitorInfo> monitor_at_cursor() = 0;
  virtual std::optional<MonitorInfo> monitor_of_window(std::string_view label) = 0;
  virtual std::optional<MonitorInfo> primary_monitor() = 0;

  // Ends the event loop; the process exits with this code.
  virtual void request_exit(int exit_code) = 0;
};

}  // namespace brindlex::platform
