#include "embedded_config/permission_table.h"

#include <algorithm>

#include "common/unicode_text.h"
#include "embedded_config/site_addresses.h"

namespace brindlex {
namespace {

// ---- glob matching over Unicode scalar values ----

// Matches one bracket expression starting at pattern[i] == '['. Sets `next` past it and
// returns whether `c` is in the set; returns nullopt when the bracket is not closed.
std::optional<bool> match_bracket(const std::u32string& p, std::size_t i, char32_t c, std::size_t& next) {
  std::size_t j = i + 1;
  bool negate = false;
  if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
    negate = true;
    ++j;
  }
  bool matched = false;
  bool first = true;
  while (j < p.size() && (first || p[j] != U']')) {
    first = false;
    char32_t lo = p[j];
    if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
      char32_t hi = p[j + 2];
      if (lo <= c && c <= hi) matched = true;
      j += 3;
    } else {
      if (c == lo) matched = true;
      ++j;
    }
  }
  if (j >= p.size()) return std::nullopt;
  next = j + 1;
  return matched != negate;
}

bool glob_match_chars(const std::u32string& p, const std::u32string& t) {
  std::size_t pi = 0, ti = 0;
  std::size_t star_p = std::u32string::npos, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size()) {
      if (p[pi] == U'*') {
        star_p = pi++;
        star_t = ti;
        continue;
      }
      if (p[pi] == U'?') {
        ++pi;
        ++ti;
        continue;
      }
      if (p[pi] == U'[') {
        std::size_t next = 0;
        if (auto in_set = match_bracket(p, pi, t[ti], next)) {
          if (*in_set) {
            pi = next;
            ++ti;
            continue;
          }
        } else if (t[ti] == U'[') {  // an unclosed bracket stands for itself
          ++pi;
          ++ti;
          continue;
        }
      } else if (p[pi] == t[ti]) {
        ++pi;
        ++ti;
        continue;
      }
    }
    if (star_p == std::u32string::npos) return false;
    pi = star_p + 1;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

// ---- the catalogue ----

std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

struct ModuleSpec {
  std::string name;                       // catalogue key: "core:window", "opener"
  std::vector<std::string> commands;      // every command of the module
  std::vector<std::string> default_set;   // commands its default set allows
  std::vector<std::string> extra_default; // further permission identifiers in the default set
};

PermissionManifest make_manifest(const ModuleSpec& spec) {
  PermissionManifest m;
  for (const std::string& c : spec.commands) {
    Permission allow{"allow-" + kebab(c), {c}, {}, std::nullopt};
    Permission deny{"deny-" + kebab(c), {}, {c}, std::nullopt};
    m.permissions.emplace(allow.identifier, allow);
    m.permissions.emplace(deny.identifier, deny);
  }
  for (const std::string& c : spec.default_set) m.default_set.push_back("allow-" + kebab(c));
  for (const std::string& id : spec.extra_default) m.default_set.push_back(id);
  return m;
}

std::vector<ModuleSpec> module_specs() {
  const std::vector<std::string> window_queries = {
      "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};
  std::vector<std::string> window_all = window_queries;
  for (const char* c : {"show", "hide", "close", "destroy", "center", "maximize", "minimize", "unmaximize",
                        "unminimize", "toggle_maximize", "set_focus", "set_size", "set_position", "set_title",
                        "set_min_size", "set_max_size", "set_resizable", "set_decorations", "set_always_on_top",
                        "set_skip_taskbar", "set_ignore_cursor_events", "set_fullscreen", "set_icon",
                        "start_dragging", "create"}) {
    window_all.push_back(c);
  }
  const std::vector<std::string> app_default = {
      "bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"};
  std::vector<std::string> app_all = app_default;
  for (const char* c : {"app_show", "app_hide", "default_window_icon", "set_app_theme"}) app_all.push_back(c);
  const std::vector<std::string> menu = {
      "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
      "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
      "set_text", "text"};
  const std::vector<std::string> tray = {
      "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
  const std::vector<std::string> webview_default = {
      "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
  std::vector<std::string> webview_all = webview_default;
  for (const char* c : {"create_webview", "create_webview_window", "set_webview_size", "set_webview_position",
                        "set_webview_focus", "webview_close", "print"}) {
    webview_all.push_back(c);
  }
  const std::vector<std::string> path = {"basename", "dirname", "extname", "is_absolute",
                                         "join", "normalize", "resolve", "resolve_directory"};
  const std::vector<std::string> event = {"emit", "emit_to", "listen", "unlisten"};
  const std::vector<std::string> image = {"from_bytes", "from_path", "new", "rgba", "size"};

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
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"},
       {"allow-default-urls"}},
      {"process", {"exit", "restart"}, {"exit", "restart"}, {}},
      {"updater", {"check", "download", "download_and_install", "install"},
       {"check", "download", "download_and_install", "install"}, {}},
  };
}

ScopeValue url_value(std::string pattern) { return ScopeValue{{"url", std::move(pattern)}}; }

PermissionCatalogue build_catalogue() {
  PermissionCatalogue catalogue;
  PermissionManifest core;
  for (const ModuleSpec& spec : module_specs()) {
    PermissionManifest m = make_manifest(spec);
    if (spec.name == "opener") {
      Permission urls{"allow-default-urls", {}, {}, ScopeLists{}};
      for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.scope->allow.push_back(url_value(p));
      m.permissions.emplace(urls.identifier, urls);
    }
    if (spec.name.starts_with("core:")) core.default_set.push_back(spec.name + ":default");
    catalogue.emplace(spec.name, std::move(m));
  }
  catalogue.emplace("core", std::move(core));
  return catalogue;
}

// A permission reference "core:window:allow-show" → ("core:window", "allow-show").
std::pair<std::string, std::string> split_reference(std::string_view ref) {
  const std::size_t last = ref.rfind(':');
  return {std::string(ref.substr(0, last)), std::string(ref.substr(last + 1))};
}

struct Resolved {
  std::vector<std::string> allow_commands;
  std::vector<ScopeLists> scopes;  // scopes of permissions without commands (global scopes)
  std::string module;
};

void resolve(const PermissionCatalogue& catalogue, std::string_view ref, std::vector<Resolved>& out) {
  auto [module, id] = split_reference(ref);
  const PermissionManifest& m = catalogue.at(module);
  if (id == "default") {
    for (const std::string& member : m.default_set) {
      if (member.find(':') != std::string::npos) {
        resolve(catalogue, member, out);
      } else {
        resolve(catalogue, module + ":" + member, out);
      }
    }
    return;
  }
  const Permission& p = m.permissions.at(id);
  Resolved r;
  r.allow_commands = p.allow_commands;
  if (p.scope) r.scopes.push_back(*p.scope);
  r.module = module;
  out.push_back(std::move(r));
}

// "core:window" → "window"; plugins keep their name.
std::string command_module(const std::string& catalogue_module) {
  return catalogue_module.starts_with("core:") ? catalogue_module.substr(5) : catalogue_module;
}

struct CapabilityEntry {
  std::string permission;
  std::optional<ScopeLists> scope;  // a scoped entry gets its own command scope number
};

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  return glob_match_chars(text::decode(pattern), text::decode(text));
}

PermissionTable build_permission_table() {
  PermissionTable table;
  table.catalogue = build_catalogue();
  table.has_app_manifest = false;

  ScopeLists three_sites;
  for (std::string_view site : {kProductSite, kGroqConsoleSite, kOpenAiPlatformSite}) {
    three_sites.allow.push_back(url_value(std::string(site) + "/*"));
  }
  const std::vector<CapabilityEntry> capability = {
      {"core:default", std::nullopt},
      {"core:window:allow-show", std::nullopt},
      {"core:window:allow-hide", std::nullopt},
      {"core:app:allow-version", std::nullopt},
      {"autostart:default", std::nullopt},
      {"opener:default", std::nullopt},
      {"opener:allow-open-url", three_sites},
      {"process:allow-restart", std::nullopt},
      {"updater:default", std::nullopt},
  };

  std::uint64_t next_scope = 1;
  for (const CapabilityEntry& entry : capability) {
    std::optional<std::uint64_t> scope_number;
    if (entry.scope) {
      scope_number = next_scope++;
      table.command_scopes.emplace(*scope_number, *entry.scope);
    }
    std::vector<Resolved> resolved;
    resolve(table.catalogue, entry.permission, resolved);
    for (const Resolved& r : resolved) {
      const std::string module = command_module(r.module);
      for (const ScopeLists& s : r.scopes) {
        ScopeLists& global = table.global_scopes[module];
        global.allow.insert(global.allow.end(), s.allow.begin(), s.allow.end());
        global.deny.insert(global.deny.end(), s.deny.begin(), s.deny.end());
      }
      for (const std::string& command : r.allow_commands) {
        CommandGrant grant;
        grant.local = true;
        grant.windows = {"hud", "main"};
        grant.scope = scope_number;
        table.granted["plugin:" + module + "|" + command].push_back(std::move(grant));
      }
    }
  }
  return table;
}

const PermissionTable& permission_table() {
  static const PermissionTable table = build_permission_table();
  return table;
}

namespace {

bool grant_matches(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
                   const CallOrigin& origin) {
  if (grant.local != origin.local) return false;
  if (!grant.local && !glob_match(grant.remote_pattern, origin.url)) return false;
  for (const std::string& p : grant.webviews) {
    if (glob_match(p, webview_label)) return true;
  }
  for (const std::string& p : grant.windows) {
    if (glob_match(p, window_label)) return true;
  }
  return false;
}

std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool value_matches(const ScopeValue& value, std::string_view url) {
  if (!value.is_object()) return false;
  auto it = value.find("url");
  return it != value.end() && it->is_string() && glob_match(it->get_ref<const std::string&>(), url);
}

}  // namespace

Result<CallJudgement> judge_command(const PermissionTable& table, std::string_view command,
                                    std::string_view window_label, std::string_view webview_label,
                                    const CallOrigin& origin) {
  CallJudgement judgement;
  if (!starts_with(command, "plugin:") && origin.local && !table.has_app_manifest) {
    return judgement;  // the program's own command from its own page: not judged
  }
  judgement.judged = true;
  if (auto denied = table.denied.find(command); denied != table.denied.end()) {
    for (const CommandGrant& g : denied->second) {
      if (grant_matches(g, window_label, webview_label, origin)) return fail(not_allowed(command));
    }
  }
  auto granted = table.granted.find(command);
  if (granted == table.granted.end()) return fail(not_allowed(command));
  for (const CommandGrant& g : granted->second) {
    if (grant_matches(g, window_label, webview_label, origin)) judgement.grants.push_back(&g);
  }
  if (judgement.grants.empty()) return fail(not_allowed(command));
  for (const CommandGrant* g : judgement.grants) {
    if (!g->scope) continue;
    auto s = table.command_scopes.find(*g->scope);
    if (s == table.command_scopes.end()) continue;
    judgement.scope.command_allow.insert(judgement.scope.command_allow.end(), s->second.allow.begin(),
                                         s->second.allow.end());
    judgement.scope.command_deny.insert(judgement.scope.command_deny.end(), s->second.deny.begin(),
                                        s->second.deny.end());
  }
  if (starts_with(command, "plugin:")) {
    std::string_view rest = command.substr(7);
    std::string_view module = rest.substr(0, rest.find('|'));
    if (auto g = table.global_scopes.find(module); g != table.global_scopes.end()) {
      judgement.scope.global_allow = g->second.allow;
      judgement.scope.global_deny = g->second.deny;
    }
  }
  return judgement;
}

Status check_open_url(const ResolvedScope& scope, std::string_view url, std::optional<std::string_view> with) {
  std::string refusal = "Not allowed to open url " + std::string(url);
  if (with) refusal += " with " + std::string(*with);
  for (const auto* list : {&scope.command_deny, &scope.global_deny}) {
    for (const ScopeValue& v : *list) {
      if (value_matches(v, url)) return fail(refusal);
    }
  }
  if (!with) {  // no value of this table names a program
    for (const auto* list : {&scope.command_allow, &scope.global_allow}) {
      for (const ScopeValue& v : *list) {
        if (value_matches(v, url)) return {};
      }
    }
  }
  return fail(refusal);
}

Status judge_platform_command(const PermissionTable& table, std::string_view window_label,
                              std::string_view command, const nlohmann::json& args, const CallOrigin& origin) {
  BRINDLEX_TRY(CallJudgement judgement, judge_command(table, command, window_label, window_label, origin));
  if (command != "plugin:opener|open_url") return {};
  const nlohmann::json* url = nullptr;
  const nlohmann::json* with = nullptr;
  if (args.is_object()) {
    if (auto it = args.find("url"); it != args.end()) url = &*it;
    if (auto it = args.find("with"); it != args.end() && !it->is_null()) with = &*it;
  }
  if (!url) return fail("invalid args `url` for command `open_url`: command open_url missing required key url");
  if (!url->is_string()) {
    return fail("invalid args `url` for command `open_url`: invalid type: " + std::string(url->type_name()) +
                ", expected a string");
  }
  if (with && !with->is_string()) {
    return fail("invalid args `with` for command `open_url`: invalid type: " + std::string(with->type_name()) +
                ", expected a string");
  }
  std::optional<std::string_view> program;
  if (with) program = with->get_ref<const std::string&>();
  return check_open_url(judgement.scope, url->get_ref<const std::string&>(), program);
}

Status judge_platform_command(std::string_view window_label, std::string_view command, const nlohmann::json& args,
                              const CallOrigin& origin) {
  return judge_platform_command(permission_table(), window_label, command, args, origin);
}

}  // namespace brindlex
