// The application (single instance, start and stop) and the window operations of platform::Shell.
#include "platform/linux/gtk_shell.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "platform/linux/gtk_shell_impl.h"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; ours is brindlex::Status

#include <glib-unix.h>

#include <csignal>
#include <vector>

namespace brindlex::platform {

namespace {
constexpr char kNotificationId[] = "brindlex-message";
// The application action a notification's default action (a click on it) runs.
constexpr char kOpenFromNotification[] = "open-from-notification";
}  // namespace

void GtkShell::Impl::on_notification_opened(GSimpleAction*, GVariant*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  try {
    if (self->options.on_notification_opened) self->options.on_notification_opened();
  } catch (...) {
  }
}

void GtkShell::Impl::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->started) {
    try {
      if (self->options.on_second_instance) self->options.on_second_instance();
    } catch (...) {
    }
    return;
  }
  self->started = true;
  g_application_hold(G_APPLICATION(self->application));
  GSimpleAction* opened = g_simple_action_new(kOpenFromNotification, nullptr);
  g_signal_connect(opened, "activate", G_CALLBACK(&Impl::on_notification_opened), self);
  g_action_map_add_action(G_ACTION_MAP(self->application), G_ACTION(opened));
  g_object_unref(opened);
  if (auto decoded = self->decode_icon(); !decoded) {
    self->stop_with(decoded.error());
    return;
  }
  // The pages are dark: GTK's own parts of the web views (the menu a select opens) take the dark
  // variant of the theme so they match.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  for (const auto& spec : self->options.windows) self->create_window(spec);
  if (auto tray = self->create_tray(); !tray) {
    self->stop_with(tray.error());
    return;
  }
#ifdef BRINDLEX_TEST_HOOKS
  self->start_test_control();
#endif
  try {
    if (self->options.on_setup) {
      if (auto setup = self->options.on_setup(); !setup) self->stop_with(setup.error());
    }
  } catch (const std::exception& error) {
    self->stop_with(error.what());
  }
}

void GtkShell::Impl::stop_with(std::string reason) {
  fatal = std::move(reason);
  exit_code = 1;
  g_application_quit(G_APPLICATION(application));
}

std::optional<MonitorInfo> GtkShell::Impl::describe(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  MonitorInfo info;
  info.x = area.x * scale;
  info.y = area.y * scale;
  info.width = area.width * scale;
  info.height = area.height * scale;
  info.scale = scale;
  return info;
}

GtkShell::GtkShell(MainThread& main_thread) : impl_(std::make_unique<Impl>(main_thread)) {}

GtkShell::~GtkShell() {
  for (auto& window : impl_->windows) {
    if (window->window) gtk_widget_destroy(window->window);
  }
  if (impl_->indicator) g_object_unref(impl_->indicator);
  if (impl_->icon) g_object_unref(impl_->icon);
  if (impl_->application) g_object_unref(impl_->application);
}

Result<bool> GtkShell::claim_single_instance(const std::string& application_id) {
  // Global hotkeys, key simulation and the HUD need X11; under Wayland this runs on XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X display (is DISPLAY set?)");
  impl_->application = gtk_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(impl_->application, "activate", G_CALLBACK(&Impl::on_activate), impl_.get());
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(impl_->application), nullptr, &error)) {
    return fail(error_text(error, "could not register the application on the session bus"));
  }
  if (g_application_get_is_remote(G_APPLICATION(impl_->application))) {
    g_application_activate(G_APPLICATION(impl_->application));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(impl_->application))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    return false;
  }
  return true;
}

gboolean GtkShell::Impl::on_end_signal(gpointer data) {
  auto* self = static_cast<Impl*>(data);
  try {
    if (self->options.on_end_signal) {
      self->options.on_end_signal();
    } else {
      self->exit_code = 0;
      g_application_quit(G_APPLICATION(self->application));
    }
  } catch (...) {
  }
  return G_SOURCE_CONTINUE;
}

Result<int> GtkShell::run(GtkShellOptions options) {
  if (!impl_->application) return fail("the application is not registered");
  impl_->options = std::move(options);
  // The end of the session reaches the loop as a source instead of ending the process on the spot.
  std::vector<guint> signal_sources;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(signal, &Impl::on_end_signal, impl_.get()));
  }
  g_application_run(G_APPLICATION(impl_->application), 0, nullptr);
  for (const guint source : signal_sources) g_source_remove(source);
  if (impl_->fatal) return fail(*impl_->fatal);
  return impl_->exit_code;
}

bool GtkShell::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

bool GtkShell::show_window(std::string_view label) {
  auto* window = impl_->find(label);
  if (!window) return false;
  gtk_widget_show(window->window);
  return true;
}

bool GtkShell::show_window_inactive(std::string_view label) {
  auto* window = impl_->find(label);
  if (!window) return false;
  gtk_window_set_focus_on_map(GTK_WINDOW(window->window), FALSE);
  gtk_widget_show(window->window);
  if (GdkWindow* native = gtk_widget_get_window(window->window)) gdk_window_raise(native);
  return true;
}

bool GtkShell::hide_window(std::string_view label) {
  auto* window = impl_->find(label);
  if (!window) return false;
  gtk_widget_hide(window->window);
  return true;
}

bool GtkShell::unminimize_window(std::string_view label) {
  auto* window = impl_->find(label);
  if (!window) return false;
  gtk_window_deiconify(GTK_WINDOW(window->window));
  return true;
}

bool GtkShell::focus_window(std::string_view label) {
  auto* window = impl_->find(label);
  if (!window || window->popup) return false;
  // Each caller acts on a request the user just made (the tray, a second start, a click on a
  // notification), which came to us by D-Bus, not as an X event of ours: the time of our last
  // event is older than the focus the user gave another window since, and X (or the window
  // manager) would keep the focus there. The server's time now stands for the request.
  GdkWindow* native = gtk_widget_get_window(window->window);
  const guint32 now = native && GDK_IS_X11_WINDOW(native) ? gdk_x11_get_server_time(native) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window->window), now);
  return true;
}

bool GtkShell::move_window(std::string_view label, std::int32_t x, std::int32_t y) {
  auto* window = impl_->find(label);
  if (!window) return false;
  const int scale = std::max(1, gtk_widget_get_scale_factor(window->window));
  gtk_window_move(GTK_WINDOW(window->window), x / scale, y / scale);
  return true;
}

bool GtkShell::window_active(std::string_view label) const {
  auto* window = impl_->find(label);
  if (!window || !gtk_widget_get_visible(window->window)) return false;
  GdkWindow* native = gtk_widget_get_window(window->window);
  if (!native || (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0) return false;
  // Shown but covered by the application the user dictates into, it does not hold the focus.
  return gtk_window_is_active(GTK_WINDOW(window->window));
}

void GtkShell::notify_user(std::string_view message) {
  if (!impl_->application || !g_application_get_is_registered(G_APPLICATION(impl_->application))) return;
  // GLib hands it to the desktop's notification service (org.freedesktop.Notifications unless the
  // desktop offers GTK's own or the portal's). The one id makes a new message replace the last.
  GNotification* notification = g_notification_new("Brindlex");
  // D-Bus carries valid UTF-8 only; a provider's text inside a message might not be.
  gchar* body = g_utf8_make_valid(message.data(), static_cast<gssize>(message.size()));
  g_notification_set_body(notification, body);
  g_free(body);
  if (!impl_->icon_file.empty()) {
    GFile* file = g_file_new_for_path(impl_->icon_file.c_str());
    GIcon* icon = g_file_icon_new(file);
    g_notification_set_icon(notification, icon);
    g_object_unref(icon);
    g_object_unref(file);
  }
  g_notification_set_default_action(notification, (std::string("app.") + kOpenFromNotification).c_str());
  g_application_send_notification(G_APPLICATION(impl_->application), kNotificationId, notification);
  g_object_unref(notification);
}

Status GtkShell::realize_window(std::string_view label) {
  auto* window = impl_->find(label);
  if (!window) return fail("no such window");
  gtk_widget_realize(window->window);
  if (!gtk_widget_get_window(window->window)) return fail("the window has no X window");
  return {};
}

Status GtkShell::make_window_overlay(std::string_view label) {
  auto* window = impl_->find(label);
  if (!window) return fail("no such window");
  gtk_window_set_accept_focus(GTK_WINDOW(window->window), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window->window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window->window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window->window), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(window->window), TRUE);
  gtk_widget_set_can_focus(GTK_WIDGET(window->view), window->popup ? FALSE : TRUE);
  return {};
}

Status GtkShell::make_window_click_through(std::string_view label) {
  auto* window = impl_->find(label);
  if (!window) return fail("no such window");
  cairo_region_t* empty = cairo_region_create();
  // GTK keeps this shape and applies it again whenever the window is realized.
  gtk_widget_input_shape_combine_region(window->window, empty);
  cairo_region_destroy(empty);
  return {};
}

std::optional<MonitorInfo> GtkShell::monitor_at_cursor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) {
      return Impl::describe(monitor);
    }
  }
  return std::nullopt;
}

std::optional<MonitorInfo> GtkShell::monitor_of_window(std::string_view label) {
  auto* window = impl_->find(label);
  GdkDisplay* display = gdk_display_get_default();
  if (!window || !display) return std::nullopt;
  GdkWindow* native = gtk_widget_get_window(window->window);
  if (!native) return std::nullopt;
  return Impl::describe(gdk_display_get_monitor_at_window(display, native));
}

std::optional<MonitorInfo> GtkShell::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  return Impl::describe(gdk_display_get_primary_monitor(display));
}

void GtkShell::request_exit(int exit_code) {
  impl_->exit_code = exit_code;
  if (impl_->application) g_application_quit(G_APPLICATION(impl_->application));
}

}  // namespace brindlex::platform
