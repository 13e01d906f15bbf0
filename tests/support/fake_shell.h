#pragma once
// A desktop shell for tests: windows by label with a visible flag, a call log ("show main",
// "move hud 850 968", …), the events sent, configurable monitors and failures.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace brindlex::testing {

class FakeShell : public platform::Shell {
 public:
  FakeShell();  // windows "main" (visible) and "hud" (hidden)

  struct WindowState {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool overlay = false;
    bool click_through = false;
    std::optional<std::pair<std::int32_t, std::int32_t>> position;
  };
  std::map<std::string, WindowState, std::less<>> windows;
  std::function<void()> keyboard_lost;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> events;  // name, payload JSON text
  std::vector<std::string> timeline;                        // calls and "event <name> <payload>" in order
  std::vector<std::string> notifications;                   // messages shown by the desktop
  std::optional<int> exit_code;

  std::optional<platform::MonitorInfo> cursor_monitor;
  std::optional<platform::MonitorInfo> window_monitor;
  std::optional<platform::MonitorInfo> primary;
  std::optional<std::string> realize_failure;
  std::optional<std::string> click_through_failure;

  void emit_to_all(std::string_view event, std::string_view payload_json) override;
  void page_listens(std::string_view window_label, std::string_view event) override;
  bool has_window(std::string_view label) const override;
  bool show_window(std::string_view label) override;
  bool show_window_inactive(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool unminimize_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool move_window(std::string_view label, std::int32_t x, std::int32_t y) override;
  bool window_active(std::string_view label) const override;  // visible, not minimized and focused
  // Recorded in `notifications` (and as "notify <message>" in the call log).
  void notify_user(std::string_view message) override;
  Status realize_window(std::string_view label) override;
  Status make_window_overlay(std::string_view label) override;
  Status make_window_click_through(std::string_view label) override;
  std::optional<platform::MonitorInfo> monitor_at_cursor() override;
  std::optional<platform::MonitorInfo> monitor_of_window(std::string_view label) override;
  std::optional<platform::MonitorInfo> primary_monitor() override;
  void request_exit(int exit_code) override;
  // Logged as "grab keyboard main" and "release keyboard"; the grab fails with keyboard_failure.
  Status grab_keyboard(std::string_view label, std::function<void()> on_lost) override;
  void release_keyboard() override;
  // The window holding the keyboard, and what runs when it loses it (a test calls lose_keyboard).
  std::optional<std::string> keyboard_window;
  std::optional<std::string> keyboard_failure;
  void lose_keyboard();

 private:
  WindowState* find(std::string_view label);
  void record(std::string call) {
    timeline.push_back(call);
    calls.push_back(std::move(call));
  }
};

}  // namespace brindlex::testing
