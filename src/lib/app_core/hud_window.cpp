/*
 * Places, shows and hides the small HUD window through the shell service. Requests from other
 * threads go through set_hud_visible, which passes them to the main thread, where the window calls
 * are made. The position is worked out afresh for each placement from the monitor's bounds and
 * scale, so nothing is cached between calls. A missing shell or window makes placing and showing
 * do nothing, while set-up reports it as an error.
 */
#include "app_core/hud_window.h"

#include <cmath>
#include <limits>
#include "common/fill_text.h"

#include "platform/main_thread.h"

namespace brindlex {

std::int32_t to_pixel(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  // Both limits are tested before the cast, because converting a double outside the 32-bit range
  // is undefined; infinities end here too.
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

HudPosition hud_position(double left, double top, double width, double height, double scale) {
  // A 1920×1080 monitor at (0, 0) with scale 1.5 gives x = (1920 − 330) × 0.5 = 795 and y = 1080 −
  // 96 − 72 = 912.
  const double x = (width - kHudWidth * scale) * 0.5 + left;
  const double y = (height + top) - kHudHeight * scale - kHudBottomMargin * scale;
  return {to_pixel(x), to_pixel(y)};
}

HudPosition hud_position(const platform::MonitorInfo& monitor) {
  return hud_position(monitor.x, monitor.y, monitor.width, monitor.height, monitor.scale);
}

void position_hud(App& app) {
  platform::Shell* shell = app.services.shell;
  if (!shell || !shell->has_window(kHudWindowLabel)) return;
  std::optional<platform::MonitorInfo> monitor = shell->monitor_at_cursor();
  if (!monitor) monitor = shell->monitor_of_window(kHudWindowLabel);
  if (!monitor) monitor = shell->primary_monitor();
  if (!monitor) return;
  const HudPosition position = hud_position(*monitor);
  shell->move_window(kHudWindowLabel, position.x, position.y);
}

void apply_hud_visibility(App& app, bool show) {
  platform::Shell* shell = app.services.shell;
  if (!shell || !shell->has_window(kHudWindowLabel)) return;
  if (show) {
    position_hud(app);
    shell->show_window_inactive(kHudWindowLabel);
    position_hud(app);
  } else {
    shell->hide_window(kHudWindowLabel);
  }
}

void set_hud_visible(App& app, bool show) {
  try {
    platform::MainThread* main_thread = app.services.main_thread;
    if (main_thread && main_thread->is_main_thread()) {
      apply_hud_visibility(app, show);
    } else if (main_thread) {
      // The posted call keeps a reference to app, so app must outlive the main thread's queue;
      // show is copied.
      main_thread->post([&app, show] { apply_hud_visibility(app, show); });
    }
  } catch (...) {
    // Showing and hiding the HUD is best effort.
  }
}

Status make_hud_click_through(App& app) {
  platform::Shell* shell = app.services.shell;
  if (!shell || !shell->has_window(kHudWindowLabel)) return fail("Could not find the listening HUD window.");
  if (auto realized = shell->realize_window(kHudWindowLabel); !realized) {
    return fail(fill_text("Could not get the listening HUD window handle: {}", realized.error()));
  }
  (void)shell->make_window_overlay(kHudWindowLabel);
  // Hidden before the click-through step, so a failure there comes after the hide request.
  shell->hide_window(kHudWindowLabel);
  if (auto through = shell->make_window_click_through(kHudWindowLabel); !through) {
    return fail(fill_text("Could not make the listening HUD click-through: {}", through.error()));
  }
  position_hud(app);
  return {};
}

}  // namespace brindlex
