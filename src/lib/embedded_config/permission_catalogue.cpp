/*
 * Turns fixed lists of command names into the permission data that grants are resolved from.
 * module_specs lists commands and defaults per module, make_manifest expands one such row into
 * "allow-" and "deny-" permissions, and build_permission_catalogue stores the results under the
 * module names. Two things are added there by hand: the scope-only permission of "opener" and the
 * "core" entry, which just refers to the defaults of the "core:" modules. A default that names no
 * existing permission goes unnoticed until it is resolved.
 */
#include "embedded_config/permission_catalogue.h"

#include <algorithm>

namespace brindlex {

// The double braces matter: nlohmann::json reads a list of two-item lists that start with a string
// as an object. Single braces would give the array ["url", pattern].
ScopeValue url_value(std::string pattern) { return ScopeValue{{"url", std::move(pattern)}}; }

namespace {

// Permission identifiers use hyphens where command names use underscores: "set_focus" gives
// "set-focus".
std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// One input row for make_manifest. default_set holds command names and gets the "allow-" prefix
// there, while extra_default holds finished identifiers. A name in default_set must also be in
// commands, or the default set would refer to a permission that was not made.
struct ModuleSpec {
  std::string name;                        // catalogue key: "core:window", "opener"
  std::vector<std::string> commands;       // every command of the module
  std::vector<std::string> default_set;    // commands its default set allows
  std::vector<std::string> extra_default;  // further permission identifiers in the default set
};

// For "open_url" this yields "allow-open-url" and "deny-open-url", whose command lists keep the
// underscore form because calls are looked up by it. Scopes stay unset.
PermissionManifest make_manifest(const ModuleSpec& spec) {
  PermissionManifest m;
  for (const std::string& c : spec.commands) {
    Permission allow{"allow-" + kebab(c), {c}, {}, std::nullopt};
    Permission deny{"deny-" + kebab(c), {}, {c}, std::nullopt};
    m.permissions.emplace(allow.identifier, allow);
    m.permissions.emplace(deny.identifier, deny);
  }
  for (const std::string& c : spec.default_set) m.default_set.push_back("allow-" + kebab(c));
  // Copied as they stand: no permission is made for them here, so the caller has to add one with
  // the same identifier.
  for (const std::string& id : spec.extra_default) m.default_set.push_back(id);
  return m;
}

std::vector<ModuleSpec> module_specs() {
  // This list is also the default set of "core:window", so a name added here is granted wherever
  // that default is. internal_toggle_maximize is in it, while toggle_maximize is not.
  const std::vector<std::string> window_queries = {
      "activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"};
  // The names appended below get permissions but stay out of the default set; "show" and "hide",
  // for instance, need a grant of their own.
  std::vector<std::string> window_all = window_queries;
  for (const char* c : {"show",
                        "hide",
                        "close",
                        "destroy",
                        "center",
                        "maximize",
                        "minimize",
                        "unmaximize",
                        "unminimize",
                        "toggle_maximize",
                        "set_focus",
                        "set_size",
                        "set_position",
                        "set_title",
                        "set_min_size",
                        "set_max_size",
                        "set_resizable",
                        "set_decorations",
                        "set_always_on_top",
                        "set_skip_taskbar",
                        "set_ignore_cursor_events",
                        "set_fullscreen",
                        "set_icon",
                        "start_dragging",
                        "create"}) {
    window_all.push_back(c);
  }
  const std::vector<std::string> app_default = {"bundle_type",       "identifier",      "name",
                                                "register_listener", "remove_listener", "supports_multiple_windows",
                                                "version",           "shell_version"};
  std::vector<std::string> app_all = app_default;
  for (const char* c : {"app_show", "app_hide", "default_window_icon", "set_app_theme"}) app_all.push_back(c);
  const std::vector<std::string> menu = {"append",
                                         "create_default",
                                         "get",
                                         "insert",
                                         "is_checked",
                                         "is_enabled",
                                         "items",
                                         "new",
                                         "popup",
                                         "prepend",
                                         "remove",
                                         "remove_at",
                                         "set_accelerator",
                                         "set_as_app_menu",
                                         "set_as_help_menu_for_nsapp",
                                         "set_as_window_menu",
                                         "set_as_windows_menu_for_nsapp",
                                         "set_checked",
                                         "set_enabled",
                                         "set_icon",
                                         "set_text",
                                         "text"};
  const std::vector<std::string> tray = {"get_by_id",
                                         "new",
                                         "remove_by_id",
                                         "set_icon",
                                         "set_icon_as_template",
                                         "set_icon_with_as_template",
                                         "set_menu",
                                         "set_show_menu_on_left_click",
                                         "set_temp_dir_path",
                                         "set_title",
                                         "set_tooltip",
                                         "set_visible"};
  const std::vector<std::string> webview_default = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                                    "webview_size"};
  std::vector<std::string> webview_all = webview_default;
  for (const char* c : {"create_webview", "create_webview_window", "set_webview_size", "set_webview_position",
                        "set_webview_focus", "webview_close", "print"}) {
    webview_all.push_back(c);
  }
  const std::vector<std::string> path = {"basename", "dirname",   "extname", "is_absolute",
                                         "join",     "normalize", "resolve", "resolve_directory"};
  const std::vector<std::string> event = {"emit", "emit_to", "listen", "unlisten"};
  const std::vector<std::string> image = {"from_bytes", "from_path", "new", "rgba", "size"};

  // A row gives name, commands, default set and extra identifiers. Modules that pass the same list
  // twice allow all their commands by default. "global-shortcut" has an empty default, which
  // grants nothing, and the default of "opener" leaves out open_path.
  return {
      {"core:app", app_all, app_default, {}},
      {"core:event", event, event, {}},
      {"core:image", image, image, {}},
      {"core:menu", menu, menu, {}},
      {"core:path", path, path, {}},
      {"core:resources", {"close"}, {"close"}, {}},
      {"core:tray", tray, tray, {}},
      {"core:webview", webview_all, webview_default, {}},
      {"core:window", window_all, window_queries, {}},
      {"autostart", {"disable", "enable", "is_enabled"}, {"disable", "enable", "is_enabled"}, {}},
      {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}, {}},
      {"opener",
       {"open_path", "open_url", "reveal_item_in_dir"},
       {"open_url", "reveal_item_in_dir"},
       {"allow-default-urls"}},
      {"process", {"exit", "restart"}, {"exit", "restart"}, {}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       {"check", "download", "download_and_install", "install"},
       {}},
  };
}

}  // namespace

PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;
  PermissionManifest core;
  for (const ModuleSpec& spec : module_specs()) {
    PermissionManifest m = make_manifest(spec);
    // "opener" names "allow-default-urls" in its default set; without this entry, resolving
    // "opener:default" would throw on the lookup.
    if (spec.name == "opener") {
      // The scope starts with empty lists rather than unset, so that the loop can append through
      // it. With no commands, the permission grants no call and only adds address patterns.
      Permission urls{"allow-default-urls", {}, {}, ScopeLists{}};
      for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.scope->allow.push_back(url_value(p));
      m.permissions.emplace(urls.identifier, urls);
    }
    // These are full references such as "core:window:default"; the colons tell the resolver not to
    // look in "core" itself.
    if (spec.name.starts_with("core:")) core.default_set.push_back(spec.name + ":default");
    catalogue.emplace(spec.name, std::move(m));
  }
  // Added after the loop, when the references of all nine "core:" modules are gathered. It has no
  // permissions of its own, so "core:default" is the only reference that resolves through it.
  catalogue.emplace("core", std::move(core));
  return catalogue;
}

}  // namespace brindlex
