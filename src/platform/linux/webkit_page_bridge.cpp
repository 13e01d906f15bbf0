// The page bridge's WebKitGTK side: script messages from the pages and their replies, and events
// sent to the pages (held back while a starting page has not listened to them yet).
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/fill_text.h"
#include "platform/linux/gtk_shell_impl.h"

namespace brindlex::platform {

namespace {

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

void GtkShell::Impl::send_event(Window& window, const std::string& name, const std::string& payload) {
  static constexpr const char* kBody =
      "if (typeof window.__brindlexEmit === 'function') window.__brindlexEmit(name, payload);";
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(window.view, kBody, -1, g_variant_builder_end(&builder), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

gboolean GtkShell::Impl::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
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

void GtkShell::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    window->loaded = false;
    window->listened.clear();                        // a new document registers its listeners again
    window->shell->end_keyboard_grab(window, true);  // the page that asked for it is gone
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

}  // namespace brindlex::platform
