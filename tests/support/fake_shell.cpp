/*
 * Imitates a window shell by keeping window flags, events, notifications and the keyboard grab in
 * members. Calls that act on a window or the keyboard hand record() a line of text before they
 * look at the label or a preset failure, so a failed call is recorded too. The bool calls then
 * change the flags of a known window and answer false for an unknown label. The keyboard calls set
 * and clear the grabbing window and its on_lost callback together.
 */
#include "support/fake_shell.h"

#include "common/fill_text.h"

namespace brindlex::testing {

FakeShell::FakeShell() {
  windows["main"].visible = true;
  // operator[] creates the entry, so hud exists from the start with its default state.
  windows["hud"];
}

FakeShell::WindowState* FakeShell::find(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : &it->second;
}

void FakeShell::emit_to_all(std::string_view event, std::string_view payload_json) {
  // The event goes to two lists: events keeps name and payload apart, timeline joins them into one
  // line.
  events.emplace_back(std::string(event), std::string(payload_json));
  timeline.push_back(fill_text("event {} {}", event, payload_json));
}

void FakeShell::page_listens(std::string_view window_label, std::string_view event) {
  record(fill_text("listens {} {}", window_label, event));
}

bool FakeShell::has_window(std::string_view label) const { return windows.find(label) != windows.end(); }

bool FakeShell::show_window(std::string_view label) {
  record(fill_text("show {}", label));
  auto* window = find(label);
  if (!window) return false;
  window->visible = true;
  return true;
}

bool FakeShell::show_window_inactive(std::string_view label) {
  record(fill_text("show_inactive {}", label));
  auto* window = find(label);
  if (!window) return false;
  // Same state change as show_window(), and neither touches focus; only the recorded text tells
  // them apart.
  window->visible = true;
  return true;
}

bool FakeShell::hide_window(std::string_view label) {
  record(fill_text("hide {}", label));
  auto* window = find(label);
  if (!window) return false;
  window->visible = false;
  // Focus goes with visibility, so a window that is hidden and shown again isn't active until
  // focus_window() is called.
  window->focused = false;
  return true;
}

bool FakeShell::unminimize_window(std::string_view label) {
  record(fill_text("unminimize {}", label));
  auto* window = find(label);
  if (!window) return false;
  window->minimized = false;
  return true;
}

bool FakeShell::focus_window(std::string_view label) {
  record(fill_text("focus {}", label));
  auto* window = find(label);
  if (!window) return false;
  window->focused = true;
  return true;
}

bool FakeShell::move_window(std::string_view label, std::int32_t x, std::int32_t y) {
  record(fill_text("move {} {} {}", label, x, y));
  auto* window = find(label);
  if (!window) return false;
  window->position = std::pair{x, y};
  return true;
}

bool FakeShell::window_active(std::string_view label) const {
  auto it = windows.find(label);
  // All three flags count, because focus_window() neither shows nor restores a window: one focused
  // while minimized isn't active until unminimize_window().
  return it != windows.end() && it->second.visible && !it->second.minimized && it->second.focused;
}

void FakeShell::notify_user(std::string_view message) {
  record(fill_text("notify {}", message));
  notifications.emplace_back(message);
}

Status FakeShell::realize_window(std::string_view label) {
  record(fill_text("realize {}", label));
  if (realize_failure) return fail(*realize_failure);
  return {};
}

Status FakeShell::make_window_overlay(std::string_view label) {
  record(fill_text("overlay {}", label));
  // An unknown label still returns success here, unlike in the bool methods.
  if (auto* window = find(label)) window->overlay = true;
  return {};
}

Status FakeShell::make_window_click_through(std::string_view label) {
  record(fill_text("click_through {}", label));
  // Checked before the flag is set, so a failed call leaves click_through as it was.
  if (click_through_failure) return fail(*click_through_failure);
  if (auto* window = find(label)) window->click_through = true;
  return {};
}

std::optional<platform::MonitorInfo> FakeShell::monitor_at_cursor() { return cursor_monitor; }
// The label is ignored: every window gets the same monitor.
std::optional<platform::MonitorInfo> FakeShell::monitor_of_window(std::string_view) { return window_monitor; }
std::optional<platform::MonitorInfo> FakeShell::primary_monitor() { return primary; }

void FakeShell::request_exit(int code) {
  record(fill_text("exit {}", code));
  exit_code = code;
}

Status FakeShell::grab_keyboard(std::string_view label, std::function<void()> on_lost) {
  record("grab keyboard " + std::string(label));
  // The previous grab is dropped before the failure check, so a failed grab leaves no window and
  // no callback. The old on_lost is discarded without being called.
  keyboard_window.reset();
  keyboard_lost = nullptr;
  if (keyboard_failure) return fail(*keyboard_failure);
  keyboard_window = std::string(label);
  keyboard_lost = std::move(on_lost);
  return {};
}

void FakeShell::release_keyboard() {
  record("release keyboard");
  // A deliberate release doesn't call on_lost; only lose_keyboard() does.
  keyboard_window.reset();
  keyboard_lost = nullptr;
}

void FakeShell::lose_keyboard() {
  // The callback is moved out and the grab cleared before the call, so on_lost may grab the
  // keyboard again without that new grab being wiped. The explicit nullptr is needed because a
  // moved-from std::function has an unspecified value. With no callback held, nothing is called.
  auto lost = std::move(keyboard_lost);
  keyboard_lost = nullptr;
  keyboard_window.reset();
  if (lost) lost();
}

}  // namespace brindlex::testing
