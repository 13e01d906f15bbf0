#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1: one GtkApplication (single instance over
// D-Bus), one window with a web view per window record, the brindlex://localhost/ scheme that
// serves the pages, the script bridge of the pages, the tray (Ayatana AppIndicator) and the
// window operations of platform::Shell. No GTK type appears here; main thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/main_thread.h"
#include "platform/shell.h"

namespace brindlex::platform {

inline constexpr std::string_view kAppScheme = "brindlex";
inline constexpr std::string_view kAppOrigin = "brindlex://localhost";

struct GtkWindowSpec {
  std::string label;
  std::string page;  // request path, e.g. "/index.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::optional<int> max_width;
  std::optional<int> max_height;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  // A transparent window's opaque part, a stadium of this size centred in it (0: the whole
  // window). Without a compositor the window is cut to it, so only that part shows.
  int opaque_width = 0;
  int opaque_height = 0;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool override_redirect = false;  // a popup the window manager never frames or focuses (the HUD)
};

struct SchemeAnswer {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One message a page posted to the "brindlex" script message handler.
struct PageMessage {
  std::string window_label;
  std::string page_uri;        // the posting view's address
  bool from_app_page = false;  // that address is one of the program's own pages
  std::string message_json;    // the posted value as JSON text
};

// Answers a page message with the reply text (a JSON envelope). Callable from any thread, once;
// dropping it unanswered answers with an error envelope.
using PageAnswer = std::function<void(std::string reply_text)>;

struct TraySpec {
  struct Item {
    std::string id;
    std::string text;
    bool enabled = true;
  };
  std::vector<Item> items;
  std::span<const std::uint8_t> icon_png;
  std::function<void(std::string_view id)> on_item;
};

struct GtkShellOptions {
  std::vector<GtkWindowSpec> windows;  // created in this order; the first is related to the others
  std::function<std::optional<SchemeAnswer>(std::string_view path)> serve;
  std::function<void(PageMessage, PageAnswer)> on_page_message;
  std::function<bool(std::string_view label)> on_close_request;  // true: close refused (handler hid it)
  std::function<void()> on_second_instance;
  std::function<void()> on_notification_opened;  // the user clicked a notification of notify_user
  // SIGTERM, SIGINT or SIGHUP arrived (logout, kill, Ctrl+C): quit as the tray's Quit does. Unset,
  // those signals end the event loop with exit code 0.
  std::function<void()> on_end_signal;
  std::function<void(std::string_view url)> open_external;  // links handed to the system
  std::function<Status()> on_setup;                         // after windows and tray; failure is fatal
  std::function<void(std::string_view line)> log;           // the shell's own log lines
  std::optional<std::filesystem::path> web_data_folder;     // web view storage (local storage)
  TraySpec tray;
  // Test builds only: extra control operations ({"op": ...} JSON text) the shell does not know.
  std::function<std::optional<std::string>(std::string_view request_json)> test_operation;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(MainThread& main_thread);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Opens the display and registers the application id on the session bus. Answers false when
  // another instance owns the id: it has been asked to bring its main window forward, and this
  // process should end. The failure text is the reason (no display, no session bus).
  Result<bool> claim_single_instance(const std::string& application_id);

  // Creates the windows and the tray, runs on_setup, then the event loop until request_exit.
  // Answers the exit code asked for; a failure (tray, set-up) carries the reason.
  Result<int> run(GtkShellOptions options);

  // Shell
  void emit_to_all(std::string_view event, std::string_view payload_json) override;
  void page_listens(std::string_view window_label, std::string_view event) override;
  bool has_window(std::string_view label) const override;
  bool show_window(std::string_view label) override;
  bool show_window_inactive(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool unminimize_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool move_window(std::string_view label, std::int32_t x, std::int32_t y) override;
  bool window_active(std::string_view label) const override;
  void notify_user(std::string_view message) override;
  Status realize_window(std::string_view label) override;
  Status make_window_overlay(std::string_view label) override;
  Status make_window_click_through(std::string_view label) override;
  Status grab_keyboard(std::string_view label, std::function<void()> on_lost) override;
  void release_keyboard() override;
  std::optional<MonitorInfo> monitor_at_cursor() override;
  std::optional<MonitorInfo> monitor_of_window(std::string_view label) override;
  std::optional<MonitorInfo> primary_monitor() override;
  void request_exit(int exit_code) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The Content-Security-Policy sent with every page.
std::string_view app_content_security_policy();

}  // namespace brindlex::platform
