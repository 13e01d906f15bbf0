// Test builds: a control socket (path in BRINDLEX_TEST_CONTROL) through which end-to-end tests
// read window state, run script in a page, close windows and choose tray items. One JSON
// request line per connection, one JSON reply line.
#ifdef BRINDLEX_TEST_HOOKS
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; ours is brindlex::Status
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/fill_text.h"
#include "common/test_knobs.h"
#include "platform/linux/gtk_shell_impl.h"

namespace brindlex::platform {

namespace {

// Carries one request across the asynchronous read. It owns `input` and one reference to
// `connection`; the read's callback frees the struct and passes that reference on to send_reply.
struct ControlRequest {
  GtkShell::Impl* shell;
  GSocketConnection* connection;
  GDataInputStream* input;
};

// Ends the request: it writes the line, closes the connection and drops the reference taken in
// handle_control, so a request must reach it exactly once and not touch the connection afterwards.
// Invalid UTF-8 in a reply, such as a window's text, is replaced, where the default handler would
// throw.
void send_reply(GSocketConnection* connection, const nlohmann::json& reply) {
  const std::string text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
}

}  // namespace

void GtkShell::Impl::start_test_control() {
  const auto control_path = test_knob(TestKnob::control_socket);
  if (!control_path) return;
  // A socket file left by an earlier run would make the bind fail, so it is removed first. `path`
  // points into `control_path`, which has to outlive its uses here.
  const char* path = control_path->c_str();
  ::unlink(path);
  control = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(control), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    // A failure to listen is only logged; the program goes on starting.
    log(fill_text("test control: {}", error_text(error, "cannot listen")));
  }
  ::chmod(path, 0600);  // only this user drives the program
  g_object_unref(address);
  g_signal_connect(control, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->handle_control(connection);
                     // TRUE ends the signal's emission: the connection has been taken care of.
                     return TRUE;
                   }),
                   this);
  g_socket_service_start(control);
}

void GtkShell::Impl::handle_control(GSocketConnection* connection) {
  // The service drops its own reference once the signal handler returns, while the read and the
  // reply come later.
  g_object_ref(connection);
  auto* request = new ControlRequest{this, connection,
                                     g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)))};
  // Asynchronous because this is the thread of the main loop: a client that connects and sends
  // nothing must not freeze the windows.
  g_data_input_stream_read_line_async(
      request->input, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* request = static_cast<ControlRequest*>(data);
        gsize length = 0;
        char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
        // A failed read or a connection closed without data gives an empty text, which goes
        // through the same path as an unknown operation and so still ends in a reply.
        std::string text = line ? std::string(line, length) : std::string();
        g_free(line);
        g_object_unref(request->input);
        Impl* self = request->shell;
        GSocketConnection* connection = request->connection;
        delete request;

        // With exceptions off, bad JSON yields a discarded value. Like an array or a number it is
        // not an object, so `op` becomes empty and none of the built-in operations match.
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
            entry["keyboard_grabbed"] = self->keyboard_window == window.get();
            const char* uri = webkit_web_view_get_uri(window->view);
            entry["uri"] = uri ? uri : "";
            // A window that is not realized yet has no native window; its entry then lacks x, y,
            // width, height and xid instead of showing zeros.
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
          // The script is the body of an async function, so it must `return` what it wants to
          // report: "return 1 + 1" is answered with ok true and value 2. The connection's
          // reference travels as the callback's data, and the callback replies once the script has
          // settled, a thrown error giving ok false.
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
                // undefined has no JSON form, so a script that returns nothing is answered with
                // value null.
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
          // Takes the same way as the user's close button, through on_delete, where the close
          // handler may refuse. The reply's `ok` tells that the window was found, not that it
          // closed.
          if (window) gtk_window_close(GTK_WINDOW(window->window));
          send_reply(connection, {{"ok", window != nullptr}});
        } else if (op == "tray") {
          const std::string id = command.value("id", "");
          // Calls the handler directly, past the menu, so it works without a tray host and for a
          // disabled item too. `ok` is true whether or not the id is known.
          if (self->options.tray.on_item) self->options.tray.on_item(id);
          send_reply(connection, {{"ok", true}});
        } else if (self->options.test_operation) {
          // Other operations get the raw request line, not the parsed command, and answer with
          // JSON text; an empty answer means that the operation is not known there either.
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
