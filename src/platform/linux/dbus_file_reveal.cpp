/*
 * Shows an item in the desktop's file manager, falling back to opening its folder. One
 * heap-allocated record travels through a chain of asynchronous callbacks: get the session bus,
 * ask the file manager and, if either step fails, launch the folder. The callback that ends the
 * chain reports the outcome and deletes the record. Path errors are reported before the chain
 * starts, so done may run before reveal returns.
 */
#include "platform/linux/dbus_file_reveal.h"

#include <gio/gio.h>

#include <string>

namespace brindlex::platform {
namespace {

struct RevealCall {
  std::string item_uri;
  std::string folder_uri;
  std::function<void(Status)> done;
};

// Takes ownership of the error and copies its message before freeing it; a null error gives a
// generic text.
std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return fail(take_message(error));
  std::string text(uri);
  g_free(uri);
  return text;
}

void on_folder_opened(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<RevealCall*>(data);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    call->done({});
  } else {
    call->done(fail(take_message(error)));
  }
  delete call;
}

void open_folder(RevealCall* call) {
  g_app_info_launch_default_for_uri_async(call->folder_uri.c_str(), nullptr, nullptr, on_folder_opened, call);
}

// A failed call, including one that times out, is not reported: its error is dropped and the same
// record moves on to the folder, whose result the caller then gets.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<RevealCall*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    call->done({});
    delete call;
    return;
  }
  g_error_free(error);
  open_folder(call);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<RevealCall*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    g_error_free(error);
    open_folder(call);
    return;
  }
  const gchar* uris[] = {call->item_uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kFileManagerCallTimeoutMs, nullptr, on_show_items, call);
  // The pending call keeps its own reference to the connection, so this one can go now.
  g_object_unref(bus);
}

}  // namespace

void DbusFileReveal::reveal(const std::filesystem::path& item, std::function<void(Status)> done) {
  auto item_uri = file_uri(item);
  // A relative path ends here, since g_filename_to_uri takes only absolute ones.
  if (!item_uri) return done(fail(item_uri.error()));
  const std::filesystem::path folder = item.has_parent_path() ? item.parent_path() : std::filesystem::path("/");
  auto folder_uri = file_uri(folder);
  if (!folder_uri) return done(fail(folder_uri.error()));
  auto* call = new RevealCall{std::move(*item_uri), std::move(*folder_uri), std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, call);
}

std::unique_ptr<FileReveal> make_dbus_file_reveal() { return std::make_unique<DbusFileReveal>(); }

}  // namespace brindlex::platform
