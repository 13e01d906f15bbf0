// The tray: an Ayatana AppIndicator with the program's menu and icon.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "common/fill_text.h"
#include "platform/linux/gtk_shell_impl.h"

namespace brindlex::platform {

void GtkShell::Impl::on_tray_item(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "brindlex-id"));
  // GTK calls this from C code, which an exception must not unwind through, so a failing handler
  // is swallowed here.
  try {
    if (id && self->options.tray.on_item) self->options.tray.on_item(id);
  } catch (...) {
  }
}

void GtkShell::Impl::on_tray_connection(AppIndicator*, gboolean connected, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (connected) {
    self->log("tray: connected to the notification area");
    // Rearms the report, so a host that goes away later is logged again.
    self->tray_missing_reported = false;
  } else {
    self->report_missing_tray();
  }
}

void GtkShell::Impl::report_missing_tray() {
  // Both the connection signal and the timer in create_tray may get here for the same absence; the
  // flag keeps it to one log line until a host connects.
  if (tray_missing_reported) return;
  tray_missing_reported = true;
  log("tray: no StatusNotifier host answered; the icon uses the XEmbed tray if there is one");
}

Status GtkShell::Impl::decode_icon() {
  const auto png = options.tray.icon_png;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  // The close belongs to the check: it tells the loader that the data has ended, and a truncated
  // image may fail only there.
  bool ok = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  if (ok) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // An icon without an alpha channel is refused as well. The loader owns the pixbuf, so `icon`
    // takes a reference before the loader is released.
    ok = pixbuf && gdk_pixbuf_get_has_alpha(pixbuf);
    if (ok) icon = GDK_PIXBUF(g_object_ref(pixbuf));
  }
  if (error) g_error_free(error);
  if (loader) g_object_unref(loader);
  if (!ok) return fail("bundled tray icon must decode");
  return {};
}

// Returns the folder, not the file, because the indicator takes a search path and finds the icon
// in it by name. The file's own path is kept in `icon_file`.
Result<std::string> GtkShell::Impl::write_icon_file() {
  std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "brindlex";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(fill_text("Could not create the tray icon folder: {}", error.message()));
  ::chmod(folder.c_str(), 0700);
  const std::filesystem::path file = folder / "brindlex-tray.png";
  // Written under a name of this process, e.g. brindlex-tray.4321.tmp for pid 4321, and then
  // renamed within the folder. The rename replaces an older icon in one step, so a tray host never
  // reads a half-written one.
  const std::filesystem::path temp = folder / fill_text("brindlex-tray.{}.tmp", ::getpid());
  {
    // The inner scope closes the stream, and with it flushes the data, before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(options.tray.icon_png.data()),
              static_cast<std::streamsize>(options.tray.icon_png.size()));
    if (!out) return fail("Could not write the tray icon");
  }
  std::filesystem::rename(temp, file, error);
  if (error) return fail(fill_text("Could not write the tray icon: {}", error.message()));
  icon_file = file.string();
  return folder.string();
}

Status GtkShell::Impl::create_tray() {
  tray_menu = gtk_menu_new();
  if (!tray_menu) return fail("Could not create the tray menu");
  for (const auto& item : options.tray.items) {
    GtkWidget* menu_item = gtk_menu_item_new_with_label(item.text.c_str());
    if (!menu_item) return fail(fill_text("Could not create the tray menu item {}", item.id));
    gtk_widget_set_sensitive(menu_item, item.enabled);
    // The item holds its own copy of the id and frees it when it is destroyed; on_tray_item reads
    // it back under the same key.
    g_object_set_data_full(G_OBJECT(menu_item), "brindlex-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(menu_item, "activate", G_CALLBACK(&Impl::on_tray_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu), menu_item);
  }
  gtk_widget_show_all(tray_menu);
  // The icon has to be on disk before the indicator is pointed at its folder. "brindlex-tray"
  // below is the file's name without its extension and must match what write_icon_file writes.
  BRINDLEX_TRY(std::string theme_path, write_icon_file());
  indicator = app_indicator_new("brindlex", "brindlex-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return fail("Could not create the tray icon");
  app_indicator_set_icon_theme_path(indicator, theme_path.c_str());
  app_indicator_set_icon_full(indicator, "brindlex-tray", "Brindlex");
  app_indicator_set_menu(indicator, GTK_MENU(tray_menu));
  // A new indicator is passive, which hosts do not show, so it is activated once its icon and menu
  // are in place.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  g_signal_connect(indicator, "connection-changed", G_CALLBACK(&Impl::on_tray_connection), this);
  // The indicator reports a host only when one answers; say so when none did.
  g_timeout_add_seconds(
      3,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        gboolean connected = FALSE;
        // Asks for the state itself, since a host that was never there causes no change to signal.
        // Three seconds leave a host time to answer, and the check runs once.
        g_object_get(self->indicator, "connected", &connected, nullptr);
        if (!connected) self->report_missing_tray();
        return G_SOURCE_REMOVE;
      },
      this);
  return {};
}

}  // namespace brindlex::platform
