#pragma once
// The two windows of the application, as the shell creates them at start-up.
#include <optional>
#include <span>
#include <string_view>

namespace brindlex {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kHudWindowLabel = "hud";

// One window record. Sizes are logical pixels. Optional fields that are empty are
// "not set": the shell's own default applies.
struct WindowDefinition {
  std::string_view label;
  std::string_view url;  // page path within the asset table, without the leading "/"
  std::string_view title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  std::optional<bool> devtools;           // not set: the shell's default
  std::optional<std::string_view> theme;  // not set: follows the system
  std::optional<std::string_view> background_color;
  bool incognito = false;
};

// "main" first, "hud" second; nothing else.
std::span<const WindowDefinition> window_definitions();

// The definition with this label, or nullptr.
const WindowDefinition* find_window_definition(std::string_view label);

}  // namespace brindlex
