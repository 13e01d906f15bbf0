#include "platform/linux/gtk_shell.h"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; ours is brindlex::Status
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include "app_core/fill_text.h"
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/linux/gio_url_opener.h"

namespace brindlex::platform {

std::string_view app_content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-src 'none'; frame-ancestors 'none'";
}

namespace {

constexpr std::string_view kMessageHandler = "brindlex";

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() && uri[kAppOrigin.size()] == '/';
}

std::string error_text(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

// Answers one script message on the main thread, exactly once.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  MainThread* main_thread = nullptr;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, MainThread* mt)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), main_thread(mt) {}
  ~PendingReply() {
    // Unanswered: answer now when on the main thread; elsewhere (only while the process ends)
    // WebKit must not be touched, so the reply is left alone.
    if (reply && main_thread->is_main_thread()) finish(R"({"ok":false,"error":"The command did not answer."})");
  }
  void finish(const std::string& text) {
    if (!reply) return;
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    reply = nullptr;
    context = nullptr;
  }
};

}  // namespace

struct GtkShell::Impl {
  struct Window {
    std::string label;
    GtkWindowSpec spec;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool popup = false;
    bool loaded = false;
    gint64 loaded_at = 0;  // monotonic microseconds
    // Events the starting page does not listen to yet wait here, in order, until it does.
    std::vector<std::pair<std::string, std::string>> early_events;
    std::set<std::string, std::less<>> listened;
    Impl* shell = nullptr;

    bool starting() const { return !loaded || g_get_monotonic_time() - loaded_at < kStartingMicros; }
  };

  static constexpr std::size_t kMaxEarlyEvents = 64;
  static constexpr gint64 kStartingMicros = 10 * G_USEC_PER_SEC;

  static void send_event(Window& window, const std::string& name, const std::string& payload) {
    static constexpr const char* kBody =
        "if (typeof window.__brindlexEmit === 'function') window.__brindlexEmit(name, payload);";
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(window.view, kBody, -1, g_variant_builder_end(&builder), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

  explicit Impl(MainThread& mt) : main_thread(mt) {}

  MainThread& main_thread;
  GtkApplication* application = nullptr;
  GtkShellOptions options;
  std::vector<std::unique_ptr<Window>> windows;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  GdkPixbuf* icon = nullptr;
  bool started = false;
  bool tray_missing_reported = false;
  int exit_code = 0;
  std::optional<std::string> fatal;
#ifdef BRINDLEX_TEST_HOOKS
  GSocketService* control = nullptr;
  void start_test_control();
  void handle_control(GSocketConnection* connection);
#endif

  Window* find(std::string_view label) const {
    for (const auto& window : windows) {
      if (window->label == label) return window.get();
    }
    return nullptr;
  }

  void log(std::string_view line) const {
    if (options.log) options.log(line);
  }

  // --- pages -------------------------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<SchemeAnswer> answer;
    try {
      if (uri && is_app_uri(uri) && self->options.serve) answer = self->options.serve(path ? path : "");
    } catch (...) {
      answer.reset();
    }
    if (!answer) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gsize size = answer->body.size();
    GBytes* bytes = g_bytes_new(answer->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers of its own the response takes its type from them.
    soup_message_headers_replace(headers, "Content-Type", answer->content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(app_content_security_policy()).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    for (const auto& [name, value] : answer->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* window = static_cast<Window*>(data);
    Impl* self = window->shell;
    PageMessage message;
    message.window_label = window->label;
    const char* uri = webkit_web_view_get_uri(window->view);
    message.page_uri = uri ? uri : "";
    message.from_app_page = is_app_uri(message.page_uri);
    if (char* json = jsc_value_to_json(value, 0)) {
      message.message_json = json;
      g_free(json);
    }
    MainThread* main_thread = &self->main_thread;
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), main_thread);
    PageAnswer answer = [pending, main_thread](std::string text) {
      if (main_thread->is_main_thread()) {
        pending->finish(text);
      } else {
        main_thread->post([pending, text = std::move(text)] { pending->finish(text); });
      }
    };
    try {
      if (self->options.on_page_message) self->options.on_page_message(std::move(message), answer);
    } catch (...) {
      answer(R"({"ok":false,"error":"The command failed."})");
    }
    return TRUE;  // answered through `pending`, now or later
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw_uri = webkit_uri_request_get_uri(request);
    const std::string uri = raw_uri ? raw_uri : "";
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                            (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    // Only the user's own left click on a link; a page script cannot open addresses this way.
    const bool link_click =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_get_mouse_button(action) <= 1 && webkit_navigation_action_is_user_gesture(action);
    if (new_window) {
      // A link meant for a new window goes to the system's handler; the view opens no window.
      if (link_click && is_external_url(uri) && window->shell->options.open_external) {
        try {
          window->shell->options.open_external(uri);
        } catch (...) {
        }
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (is_app_uri(uri) || uri == "about:blank") {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);  // a view never leaves the program's pages
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      window->loaded = false;
      window->listened.clear();  // a new document registers its listeners again
    }
    if (event == WEBKIT_LOAD_FINISHED) {
      window->loaded = true;
      window->loaded_at = g_get_monotonic_time();
      // Whatever the page has not listened to once it has settled is of no use to it.
      g_timeout_add_seconds(
          static_cast<guint>(kStartingMicros / G_USEC_PER_SEC) + 1,
          [](gpointer data) -> gboolean {
            auto* window = static_cast<Window*>(data);
            if (!window->starting()) window->early_events.clear();
            return G_SOURCE_REMOVE;
          },
          window);
    }
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->log(fill_text("shell: the page of window {} stopped; reloading it", window->label));
    webkit_web_view_reload(view);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    try {
      if (window->shell->options.on_close_request && window->shell->options.on_close_request(window->label)) {
        return TRUE;  // refused; the handler hid the window
      }
    } catch (...) {
    }
    return FALSE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no reload / back / inspect menu in the pages
  }

  void ensure_web_context() {
    if (context) return;
    WebKitWebsiteDataManager* data_manager = nullptr;
    if (options.web_data_folder) {
      const std::string data = (*options.web_data_folder / "webview").string();
      const std::string cache = (*options.web_data_folder / "webview-cache").string();
      data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                     cache.c_str(), nullptr);
      context = webkit_web_context_new_with_website_data_manager(data_manager);
      g_object_unref(data_manager);
    } else {
      context = webkit_web_context_new();
    }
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

  void create_window(const GtkWindowSpec& spec) {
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
      view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", windows.front()->view, "settings",
                                     settings, "user-content-manager", window->content, nullptr));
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
    if (spec.min_width || spec.min_height || spec.max_width || spec.max_height) {
      GdkGeometry geometry{};
      int mask = 0;
      if (spec.min_width || spec.min_height) {
        geometry.min_width = spec.min_width.value_or(1);
        geometry.min_height = spec.min_height.value_or(1);
        mask |= GDK_HINT_MIN_SIZE;
      }
      if (spec.max_width || spec.max_height) {
        geometry.max_width = spec.max_width.value_or(G_MAXINT16);
        geometry.max_height = spec.max_height.value_or(G_MAXINT16);
        mask |= GDK_HINT_MAX_SIZE;
      }
      gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &geometry, static_cast<GdkWindowHints>(mask));
    }
    if (window->popup) {
      gtk_widget_set_size_request(view, spec.width, spec.height);
    } else {
      gtk_window_set_default_size(GTK_WINDOW(gtk_window), spec.width, spec.height);
    }
    if (spec.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(gtk_window);
      GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
      if (visual && gdk_screen_is_composited(screen)) {
        gtk_widget_set_visual(gtk_window, visual);
        gtk_widget_set_app_paintable(gtk_window, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window->view, &clear);
      } else {
        // Without a compositor transparent pixels come out black: show an opaque pill instead.
        const GdkRGBA pill{0.086, 0.106, 0.145, 1.0};
        webkit_web_view_set_background_color(window->view, &pill);
        cairo_region_t* shape = pill_region(spec.width, spec.height);
        gtk_widget_shape_combine_region(gtk_window, shape);
        cairo_region_destroy(shape);
      }
    }
    gtk_container_add(GTK_CONTAINER(gtk_window), view);
    g_signal_connect(gtk_window, "delete-event", G_CALLBACK(&Impl::on_delete), window);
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

  // A stadium (rounded ends) as a union of one-pixel rows.
  static cairo_region_t* pill_region(int width, int height) {
    cairo_region_t* region = cairo_region_create();
    const double radius = height / 2.0;
    for (int row = 0; row < height; ++row) {
      const double dy = std::fabs(row + 0.5 - radius);
      const double inset = radius - std::sqrt(std::max(0.0, radius * radius - dy * dy));
      const int left = static_cast<int>(std::floor(inset));
      const cairo_rectangle_int_t line{left, row, std::max(0, width - 2 * left), 1};
      cairo_region_union_rectangle(region, &line);
    }
    return region;
  }

  // --- tray --------------------------------------------------------------------------------

  static void on_tray_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "brindlex-id"));
    try {
      if (id && self->options.tray.on_item) self->options.tray.on_item(id);
    } catch (...) {
    }
  }

  static void on_tray_connection(AppIndicator*, gboolean connected, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (connected) {
      self->log("tray: connected to the notification area");
      self->tray_missing_reported = false;
    } else {
      self->report_missing_tray();
    }
  }

  void report_missing_tray() {
    if (tray_missing_reported) return;
    tray_missing_reported = true;
    log("tray: no StatusNotifier host answered; the icon uses the XEmbed tray if there is one");
  }

  Status decode_icon() {
    const auto png = options.tray.icon_png;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    bool ok = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    if (ok) {
      GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      ok = pixbuf && gdk_pixbuf_get_has_alpha(pixbuf);
      if (ok) icon = GDK_PIXBUF(g_object_ref(pixbuf));
    }
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
    if (!ok) return fail("bundled tray icon must decode");
    return {};
  }

  Result<std::string> write_icon_file() {
    std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "brindlex";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(fill_text("Could not create the tray icon folder: {}", error.message()));
    ::chmod(folder.c_str(), 0700);
    const std::filesystem::path file = folder / "brindlex-tray.png";
    const std::filesystem::path temp = folder / fill_text("brindlex-tray.{}.tmp", ::getpid());
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(options.tray.icon_png.data()),
                static_cast<std::streamsize>(options.tray.icon_png.size()));
      if (!out) return fail("Could not write the tray icon");
    }
    std::filesystem::rename(temp, file, error);
    if (error) return fail(fill_text("Could not write the tray icon: {}", error.message()));
    return folder.string();
  }

  Status create_tray() {
    tray_menu = gtk_menu_new();
    if (!tray_menu) return fail("Could not create the tray menu");
    for (const auto& item : options.tray.items) {
      GtkWidget* menu_item = gtk_menu_item_new_with_label(item.text.c_str());
      if (!menu_item) return fail(fill_text("Could not create the tray menu item {}", item.id));
      gtk_widget_set_sensitive(menu_item, item.enabled);
      g_object_set_data_full(G_OBJECT(menu_item), "brindlex-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(menu_item, "activate", G_CALLBACK(&Impl::on_tray_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu), menu_item);
    }
    gtk_widget_show_all(tray_menu);
    BRINDLEX_TRY(std::string theme_path, write_icon_file());
    indicator = app_indicator_new("brindlex", "brindlex-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return fail("Could not create the tray icon");
    app_indicator_set_icon_theme_path(indicator, theme_path.c_str());
    app_indicator_set_icon_full(indicator, "brindlex-tray", "Brindlex");
    app_indicator_set_menu(indicator, GTK_MENU(tray_menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(indicator, "connection-changed", G_CALLBACK(&Impl::on_tray_connection), this);
    // The indicator reports a host only when one answers; say so when none did.
    g_timeout_add_seconds(
        3,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          gboolean connected = FALSE;
          g_object_get(self->indicator, "connected", &connected, nullptr);
          if (!connected) self->report_missing_tray();
          return G_SOURCE_REMOVE;
        },
        this);
    return {};
  }

  // --- start ---------------------------------------------------------------------------------

  static void on_activate(GApplication*, gpointer data) {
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
    if (auto decoded = self->decode_icon(); !decoded) {
      self->stop_with(decoded.error());
      return;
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

  void stop_with(std::string reason) {
    fatal = std::move(reason);
    exit_code = 1;
    g_application_quit(G_APPLICATION(application));
  }

  static std::optional<MonitorInfo> describe(GdkMonitor* monitor) {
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
};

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

Result<int> GtkShell::run(GtkShellOptions options) {
  if (!impl_->application) return fail("the application is not registered");
  impl_->options = std::move(options);
  g_application_run(G_APPLICATION(impl_->application), 0, nullptr);
  if (impl_->fatal) return fail(*impl_->fatal);
  return impl_->exit_code;
}

void GtkShell::emit_to_all(std::string_view event, std::string_view payload_json) {
  const std::string name(event);
  const std::string payload(payload_json);
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
      !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
    return;
  }
  for (auto& window : impl_->windows) {
    if (window->listened.contains(name) || !window->starting()) {
      Impl::send_event(*window, name, payload);
    } else if (window->early_events.size() < Impl::kMaxEarlyEvents) {
      window->early_events.emplace_back(name, payload);
    }
  }
}

void GtkShell::page_listens(std::string_view window_label, std::string_view event) {
  auto* window = impl_->find(window_label);
  if (!window) return;
  window->listened.emplace(event);
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& entry : window->early_events) {
    if (entry.first == event) {
      Impl::send_event(*window, entry.first, entry.second);
    } else {
      kept.push_back(std::move(entry));
    }
  }
  window->early_events = std::move(kept);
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
  gtk_window_present(GTK_WINDOW(window->window));
  return true;
}

bool GtkShell::move_window(std::string_view label, std::int32_t x, std::int32_t y) {
  auto* window = impl_->find(label);
  if (!window) return false;
  const int scale = std::max(1, gtk_widget_get_scale_factor(window->window));
  gtk_window_move(GTK_WINDOW(window->window), x / scale, y / scale);
  return true;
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

#ifdef BRINDLEX_TEST_HOOKS
#include <gio/gunixsocketaddress.h>

// Test builds: a control socket (path in BRINDLEX_TEST_CONTROL) through which end-to-end tests
// read window state, run script in a page, close windows and choose tray items. One JSON
// request line per connection, one JSON reply line.
namespace brindlex::platform {

namespace {

struct ControlRequest {
  GtkShell::Impl* shell;
  GSocketConnection* connection;
  GDataInputStream* input;
};

void send_reply(GSocketConnection* connection, const nlohmann::json& reply) {
  const std::string text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
}

}  // namespace

void GtkShell::Impl::start_test_control() {
  const char* path = g_getenv("BRINDLEX_TEST_CONTROL");
  if (!path || !*path) return;
  ::unlink(path);
  control = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(control), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    log(fill_text("test control: {}", error_text(error, "cannot listen")));
  }
  ::chmod(path, 0600);  // only this user drives the program
  g_object_unref(address);
  g_signal_connect(control, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->handle_control(connection);
                     return TRUE;
                   }),
                   this);
  g_socket_service_start(control);
}

void GtkShell::Impl::handle_control(GSocketConnection* connection) {
  g_object_ref(connection);
  auto* request = new ControlRequest{this, connection,
                                     g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)))};
  g_data_input_stream_read_line_async(
      request->input, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* request = static_cast<ControlRequest*>(data);
        gsize length = 0;
        char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
        std::string text = line ? std::string(line, length) : std::string();
        g_free(line);
        g_object_unref(request->input);
        Impl* self = request->shell;
        GSocketConnection* connection = request->connection;
        delete request;

        nlohmann::json command = nlohmann::json::parse(text, nullptr, false);
        const std::string op = command.is_object() ? command.value("op", "") : "";
        if (op == "state") {
          nlohmann::json windows = nlohmann::json::object();
          for (const auto& window : self->windows) {
            nlohmann::json entry;
            entry["visible"] = static_cast<bool>(gtk_widget_get_visible(window->window));
            entry["mapped"] = static_cast<bool>(gtk_widget_get_mapped(window->window));
            entry["focused"] = static_cast<bool>(gtk_window_has_toplevel_focus(GTK_WINDOW(window->window)));
            entry["loaded"] = window->loaded;
            const char* uri = webkit_web_view_get_uri(window->view);
            entry["uri"] = uri ? uri : "";
            if (GdkWindow* native = gtk_widget_get_window(window->window)) {
              int x = 0, y = 0;
              gdk_window_get_origin(native, &x, &y);
              entry["x"] = x;
              entry["y"] = y;
              entry["width"] = gdk_window_get_width(native);
              entry["height"] = gdk_window_get_height(native);
              entry["xid"] = static_cast<std::uint64_t>(gdk_x11_window_get_xid(native));
            }
            windows[window->label] = entry;
          }
          send_reply(connection, {{"ok", true}, {"windows", windows}, {"pid", ::getpid()}});
        } else if (op == "eval") {
          Window* window = self->find(command.value("window", ""));
          if (!window) {
            send_reply(connection, {{"ok", false}, {"error", "no such window"}});
            return;
          }
          const std::string script = command.value("script", "");
          webkit_web_view_call_async_javascript_function(
              window->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
              +[](GObject* view, GAsyncResult* result, gpointer data) {
                auto* connection = static_cast<GSocketConnection*>(data);
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (!value) {
                  send_reply(connection, {{"ok", false}, {"error", error_text(error, "script failed")}});
                  return;
                }
                nlohmann::json reply = {{"ok", true}, {"value", nullptr}};
                if (!jsc_value_is_undefined(value)) {
                  if (char* json = jsc_value_to_json(value, 0)) {
                    reply["value"] = nlohmann::json::parse(json, nullptr, false);
                    g_free(json);
                  }
                }
                g_object_unref(value);
                send_reply(connection, reply);
              },
              connection);
        } else if (op == "close") {
          Window* window = self->find(command.value("window", ""));
          if (window) gtk_window_close(GTK_WINDOW(window->window));
          send_reply(connection, {{"ok", window != nullptr}});
        } else if (op == "tray") {
          const std::string id = command.value("id", "");
          if (self->options.tray.on_item) self->options.tray.on_item(id);
          send_reply(connection, {{"ok", true}});
        } else if (self->options.test_operation) {
          auto answer = self->options.test_operation(text);
          if (answer) {
            send_reply(connection, nlohmann::json::parse(*answer, nullptr, false));
          } else {
            send_reply(connection, {{"ok", false}, {"error", "unknown operation"}});
          }
        } else {
          send_reply(connection, {{"ok", false}, {"error", "unknown operation"}});
        }
      },
      request);
}

}  // namespace brindlex::platform
#endif
