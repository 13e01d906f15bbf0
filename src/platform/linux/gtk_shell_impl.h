#pragma once
// The state GtkShell shares between its parts (application and windows, the app scheme, the
// page bridge, the navigation policy, the tray and the test control socket). Internal to the
// shell's own sources; main thread only.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/gtk_shell.h"

namespace brindlex::platform {

inline constexpr std::string_view kMessageHandler = "brindlex";

// True for an address of one of the program's own pages.
inline bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() && uri[kAppOrigin.size()] == '/';
}

// The error's message (or the fallback when there is none); frees the error.
inline std::string error_text(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

struct GtkShell::Impl {
  struct Window {
    std::string label;
    GtkWindowSpec spec;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool popup = false;
    bool rgba = false;  // drawn with an alpha channel (the screen was composited at creation)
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
  std::string icon_file;  // the icon as a PNG file, for the tray and notifications
  bool started = false;
  bool tray_missing_reported = false;
  int exit_code = 0;
  std::optional<std::string> fatal;
  // The window holding the keyboard (an active grab), what to run when it loses it, the X input
  // focus when it took it (an X window id) and the timer that watches the focus.
  Window* keyboard_window = nullptr;
  std::function<void()> keyboard_lost;
  unsigned long keyboard_focus = 0;
  guint keyboard_focus_watch = 0;

  Window* find(std::string_view label) const {
    for (const auto& window : windows) {
      if (window->label == label) return window.get();
    }
    return nullptr;
  }

  void log(std::string_view line) const {
    if (options.log) options.log(line);
  }

  // Application and lifecycle (gtk_shell.cpp).
  static void on_activate(GApplication*, gpointer data);
  static void on_notification_opened(GSimpleAction*, GVariant*, gpointer data);
  static gboolean on_end_signal(gpointer data);
  void stop_with(std::string reason);
  static std::optional<MonitorInfo> describe(GdkMonitor* monitor);
  // The keyboard grab (keyboard_grab.cpp). Ends the grab of `window` (any window when null); runs
  // its lost handler when `lost`.
  void end_keyboard_grab(const Window* window, bool lost);
  static gboolean on_grab_broken(GtkWidget*, GdkEvent*, gpointer data);
  static void on_window_hidden(GtkWidget*, gpointer data);
  static gboolean on_focus_watch(gpointer data);

  // Web context, views and windows (web_windows.cpp).
  void ensure_web_context();
  void create_window(const GtkWindowSpec& spec);
  // A stadium of `width` × `height` centred in a window of `window_width` × `window_height`.
  static cairo_region_t* pill_region(int window_width, int window_height, int width, int height);
  static void apply_transparency(Window& window);
  static void fit_to_work_area(Window& window);
  static gboolean on_mapped_fit(GtkWidget*, GdkEvent*, gpointer data);
  static void on_monitors_changed(GdkScreen*, gpointer data);
  static GdkFilterReturn on_root_property(GdkXEvent* xevent, GdkEvent*, gpointer data);
  static void on_fitted_destroyed(GtkWidget* widget, gpointer root);
  static void on_composited_changed(GdkScreen*, gpointer data);
  static void on_transparent_realized(GtkWidget*, gpointer data);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);

  // The brindlex:// scheme (app_scheme.cpp).
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

  // Script messages, replies and events to the pages (webkit_page_bridge.cpp).
  static void send_event(Window& window, const std::string& name, const std::string& payload);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);

  // Where a view may go (navigation_policy.cpp).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

  // The tray (tray_indicator.cpp).
  static void on_tray_item(GtkMenuItem* item, gpointer data);
  static void on_tray_connection(AppIndicator*, gboolean connected, gpointer data);
  void report_missing_tray();
  Status decode_icon();
  Result<std::string> write_icon_file();
  Status create_tray();

#ifdef BRINDLEX_TEST_HOOKS
  // The test control socket (test_control.cpp).
  GSocketService* control = nullptr;
  void start_test_control();
  void handle_control(GSocketConnection* connection);
#endif
};

}  // namespace brindlex::platform
