// The web context, the views and their windows (including the HUD's shape without a compositor).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/fill_text.h"
#include "platform/linux/gtk_shell_impl.h"
#include "platform/linux/x11_window_shape.h"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; ours is brindlex::Status

namespace brindlex::platform {

void GtkShell::Impl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->shell->log(fill_text("shell: the page of window {} stopped; reloading it", window->label));
  window->shell->end_keyboard_grab(window, true);
  webkit_web_view_reload(view);
}

gboolean GtkShell::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  try {
    if (window->shell->options.on_close_request && window->shell->options.on_close_request(window->label)) {
      return TRUE;  // refused; the handler hid the window
    }
  } catch (...) {
  }
  return FALSE;
}

gboolean GtkShell::Impl::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                         gpointer) {
  return TRUE;  // no reload / back / inspect menu in the pages
}

namespace {

// The web context of every view, with its website data manager (storage under the data folder
// when there is one).
WebKitWebContext* create_web_context(const std::optional<std::filesystem::path>& data_folder) {
  if (!data_folder) return webkit_web_context_new();
  const std::string data = (*data_folder / "webview").string();
  const std::string cache = (*data_folder / "webview-cache").string();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  return context;
}

}  // namespace

void GtkShell::Impl::ensure_web_context() {
  if (context) return;
  context = create_web_context(options.web_data_folder);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &Impl::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#ifdef BRINDLEX_TEST_HOOKS
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
}

void GtkShell::Impl::create_window(const GtkWindowSpec& spec) {
  ensure_web_context();
  auto entry = std::make_unique<Window>();
  Window* window = entry.get();
  window->label = spec.label;
  window->spec = spec;
  window->shell = this;
  window->popup = spec.override_redirect;
  window->content = webkit_user_content_manager_new();
  const std::string handler(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content, handler.c_str(), nullptr);
  g_signal_connect(window->content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&Impl::on_script_message), window);

  // The first view owns the web process; later views are related to it and share it.
  GtkWidget* view = nullptr;
  if (windows.empty()) {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                   "user-content-manager", window->content, nullptr));
  } else {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", windows.front()->view, "settings", settings,
                                   "user-content-manager", window->content, nullptr));
  }
  window->view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), window);
  g_signal_connect(view, "create", G_CALLBACK(&Impl::on_create), window);
  g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), window);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), window);
  g_signal_connect(view, "context-menu", G_CALLBACK(&Impl::on_context_menu), window);

  GtkWidget* gtk_window = gtk_window_new(window->popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  window->window = gtk_window;
  gtk_window_set_title(GTK_WINDOW(gtk_window), spec.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(gtk_window), spec.resizable);
  gtk_window_set_decorated(GTK_WINDOW(gtk_window), spec.decorations);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(gtk_window), spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(gtk_window), spec.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(gtk_window), spec.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(gtk_window), spec.focus || !window->popup);
  gtk_window_set_focus_on_map(GTK_WINDOW(gtk_window), spec.focus);
  if (icon) gtk_window_set_icon(GTK_WINDOW(gtk_window), icon);
  g_object_set_data(G_OBJECT(gtk_window), "brindlex-window", window);
  if (window->popup) {
    gtk_widget_set_size_request(view, spec.width, spec.height);
  } else {
    fit_to_work_area(*window);
    // Once mapped the window manager's frame is known; the screen may change while it runs.
    g_signal_connect_after(gtk_window, "map-event", G_CALLBACK(&Impl::on_mapped_fit), window);
    g_signal_connect_object(gtk_widget_get_screen(gtk_window), "monitors-changed",
                            G_CALLBACK(&Impl::on_monitors_changed), gtk_window, G_CONNECT_DEFAULT);
    // A panel that starts or leaves later changes only the work area, which GDK does not signal.
    GdkScreen* screen = gtk_widget_get_screen(gtk_window);
    if (GDK_IS_X11_SCREEN(screen)) {
      GdkWindow* root = gdk_screen_get_root_window(screen);
      gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
      gdk_window_add_filter(root, &Impl::on_root_property, gtk_window);
      g_signal_connect(gtk_window, "destroy", G_CALLBACK(&Impl::on_fitted_destroyed), root);
    }
  }
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(gtk_window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (visual && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(gtk_window, visual);
      gtk_widget_set_app_paintable(gtk_window, TRUE);
      window->rgba = true;
    }
    apply_transparency(*window);
    // A compositor may start or stop while the program runs (switched off, a session change).
    g_signal_connect_object(screen, "composited-changed", G_CALLBACK(&Impl::on_composited_changed), gtk_window,
                            G_CONNECT_DEFAULT);
    g_signal_connect_after(gtk_window, "realize", G_CALLBACK(&Impl::on_transparent_realized), window);
  }
  gtk_container_add(GTK_CONTAINER(gtk_window), view);
  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(&Impl::on_delete), window);
  g_signal_connect(gtk_window, "grab-broken-event", G_CALLBACK(&Impl::on_grab_broken), window);
  g_signal_connect(gtk_window, "hide", G_CALLBACK(&Impl::on_window_hidden), window);
  gtk_widget_show(view);
  if (!window->popup) gtk_application_add_window(application, GTK_WINDOW(gtk_window));

  const std::string page = std::string(kAppOrigin) + (spec.page.starts_with('/') ? "" : "/") + spec.page;
  webkit_web_view_load_uri(window->view, page.c_str());
  windows.push_back(std::move(entry));
  if (spec.visible) {
    gtk_widget_show(gtk_window);
    if (spec.focus) gtk_window_present(GTK_WINDOW(gtk_window));
  }
}

// A see-through window where a compositor blends it; otherwise its transparent pixels would come
// out in some solid colour, so it is drawn opaque and cut to its opaque part. The cut goes on the X
// window, again after each realize (one set on the GTK widget never reached this popup's X window).
// A window's smallest and first sizes never exceed the work area of its monitor, less the window
// manager's frame once it is known: a small or scaled screen (1920 x 1080 at scale 2 is 960 x 540)
// shows the whole window, and the page reflows to the size left. Sizes are GDK's (logical) pixels.
void GtkShell::Impl::fit_to_work_area(Window& window) {
  const GtkWindowSpec& spec = window.spec;
  GtkWidget* widget = window.window;
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* native = gtk_widget_get_window(widget);
  GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, G_MAXINT16, G_MAXINT16};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  const bool mapped = native && gtk_widget_get_mapped(widget);
  int room_width = area.width;
  int room_height = area.height;
  if (mapped) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    room_width -= std::max(0, frame.width - gdk_window_get_width(native));
    room_height -= std::max(0, frame.height - gdk_window_get_height(native));
  }
  room_width = std::max(1, room_width);
  room_height = std::max(1, room_height);
  GdkGeometry geometry{};
  int mask = 0;
  if (spec.min_width || spec.min_height) {
    geometry.min_width = std::min(spec.min_width.value_or(1), room_width);
    geometry.min_height = std::min(spec.min_height.value_or(1), room_height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (spec.max_width || spec.max_height) {
    geometry.max_width = spec.max_width.value_or(G_MAXINT16);
    geometry.max_height = spec.max_height.value_or(G_MAXINT16);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &geometry, static_cast<GdkWindowHints>(mask));
  int width = spec.width;
  int height = spec.height;
  if (mapped) gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  if (!mapped) {
    gtk_window_set_default_size(GTK_WINDOW(widget), std::min(width, room_width), std::min(height, room_height));
  } else if (width > room_width || height > room_height) {
    gtk_window_resize(GTK_WINDOW(widget), std::min(width, room_width), std::min(height, room_height));
  }
}

gboolean GtkShell::Impl::on_mapped_fit(GtkWidget*, GdkEvent*, gpointer data) {
  fit_to_work_area(*static_cast<Window*>(data));
  return FALSE;
}

void GtkShell::Impl::on_monitors_changed(GdkScreen*, gpointer data) {
  if (auto* window = static_cast<Window*>(g_object_get_data(G_OBJECT(data), "brindlex-window"))) {
    fit_to_work_area(*window);
  }
}

GdkFilterReturn GtkShell::Impl::on_root_property(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type == PropertyNotify &&
      event->xproperty.atom ==
          gdk_x11_get_xatom_by_name_for_display(gtk_widget_get_display(GTK_WIDGET(data)), "_NET_WORKAREA")) {
    on_monitors_changed(nullptr, data);
  }
  return GDK_FILTER_CONTINUE;
}

void GtkShell::Impl::on_fitted_destroyed(GtkWidget* widget, gpointer root) {
  gdk_window_remove_filter(GDK_WINDOW(root), &Impl::on_root_property, widget);
}

void GtkShell::Impl::apply_transparency(Window& window) {
  const GtkWindowSpec& spec = window.spec;
  if (window.rgba && gdk_screen_is_composited(gtk_widget_get_screen(window.window))) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window.view, &clear);
    set_x_window_shape(gtk_widget_get_window(window.window), nullptr);
    return;
  }
  const GdkRGBA pill{0.051, 0.078, 0.133, 1.0};  // the HUD pill's own ground, #0d1422
  webkit_web_view_set_background_color(window.view, &pill);
  const int width = spec.opaque_width > 0 ? std::min(spec.opaque_width, spec.width) : spec.width;
  const int height = spec.opaque_height > 0 ? std::min(spec.opaque_height, spec.height) : spec.height;
  cairo_region_t* shape = pill_region(spec.width, spec.height, width, height);
  set_x_window_shape(gtk_widget_get_window(window.window), shape);
  cairo_region_destroy(shape);
}

void GtkShell::Impl::on_transparent_realized(GtkWidget*, gpointer data) {
  apply_transparency(*static_cast<Window*>(data));
}

void GtkShell::Impl::on_composited_changed(GdkScreen*, gpointer data) {
  auto* window = static_cast<Window*>(g_object_get_data(G_OBJECT(data), "brindlex-window"));
  if (window) apply_transparency(*window);
}

// A stadium (rounded ends) as a union of one-pixel rows, placed as a centred box is laid out
// (the odd pixel of the margins goes after it).
cairo_region_t* GtkShell::Impl::pill_region(int window_width, int window_height, int width, int height) {
  cairo_region_t* region = cairo_region_create();
  const int left_margin = (window_width - width) / 2;
  const int top_margin = (window_height - height) / 2;
  const double radius = std::min(width, height) / 2.0;
  for (int row = 0; row < height; ++row) {
    const double from_edge = std::min(row + 0.5, height - row - 0.5);
    const double dy = std::max(0.0, radius - from_edge);
    const double inset = radius - std::sqrt(std::max(0.0, radius * radius - dy * dy));
    const int left = static_cast<int>(std::floor(inset));
    const cairo_rectangle_int_t line{left_margin + left, top_margin + row, std::max(0, width - 2 * left), 1};
    cairo_region_union_rectangle(region, &line);
  }
  return region;
}

}  // namespace brindlex::platform
