#pragma once
// The listening HUD: a small window that shows and hides without ever taking the keyboard
// focus or the mouse, placed at the bottom centre of the monitor under the pointer.
#include <cstdint>

#include "app_core/app.h"
#include "common/result.h"
#include "embedded_config/window_definition.h"
#include "platform/shell.h"

namespace brindlex {

// kMainWindowLabel "main" and kHudWindowLabel "hud" come from window_definition.h.
inline constexpr double kHudWidth = 220;
inline constexpr double kHudHeight = 64;
inline constexpr double kHudBottomMargin = 48;
// The pill the HUD page draws, centred in the window (hud.css): all that shows of the window
// where no compositor blends its transparent rest.
inline constexpr int kHudPillWidth = 92;
inline constexpr int kHudPillHeight = 42;

struct HudPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const HudPosition&) const = default;
};

// Rounds half away from zero, clamps to the 32-bit range; not a number gives 0.
std::int32_t to_pixel(double value);

// The HUD's top-left corner on a monitor (full bounds, physical pixels, scale factor):
// x = (W − 220·s) × 0.5 + X, y = (H + Y) − 64·s − 48·s, each through to_pixel.
HudPosition hud_position(double left, double top, double width, double height, double scale);
HudPosition hud_position(const platform::MonitorInfo& monitor);

// Any thread: runs apply_hud_visibility on the main thread (at once when called there,
// otherwise posted in order). Never fails.
void set_hud_visible(App& app, bool show);

// Main thread: show = place, show without activating, place again; hide = hide.
void apply_hud_visibility(App& app, bool show);

// Main thread: moves the HUD to its place on the monitor under the pointer, else its own
// monitor, else the primary one. Failures are ignored.
void position_hud(App& app);

// Main thread, once at set-up: overlay window (no focus, no taskbar), hidden, click-through,
// placed. Fails with "Could not find the listening HUD window.", "Could not get the listening
// HUD window handle: {}" or "Could not make the listening HUD click-through: {}".
Status make_hud_click_through(App& app);

}  // namespace brindlex
