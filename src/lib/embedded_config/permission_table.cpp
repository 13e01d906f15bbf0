/*
 * Builds the table of granted shell commands from a fixed list of permission references and judges
 * page calls against it. At build time resolve expands the references through the catalogue into
 * single permissions, whose commands become grants and whose scopes are collected per module. At
 * call time judge_command finds the grants that fit the caller and gathers their scopes, and
 * check_open_url holds an address against them. judge_platform_command runs the two in that order.
 */
#include "embedded_config/permission_table.h"

#include "embedded_config/glob_match.h"
#include "embedded_config/site_addresses.h"

namespace brindlex {
namespace {

// A permission reference "core:window:allow-show" → ("core:window", "allow-show").
std::pair<std::string, std::string> split_reference(std::string_view ref) {
  // Splitting at the last colon keeps "core:window" whole, since a module name may contain a colon
  // itself.
  const std::size_t last = ref.rfind(':');
  return {std::string(ref.substr(0, last)), std::string(ref.substr(last + 1))};
}

struct Resolved {
  std::vector<std::string> allow_commands;
  std::vector<ScopeLists> scopes;  // scopes of permissions without commands (global scopes)
  std::string module;
};

// Appends to out, in catalogue order, what ref stands for. "core:default" leads to
// "core:app:default", that to "core:app:allow-bundle-type", and so on down to single permissions.
// An unknown module or identifier makes at() throw std::out_of_range. Default sets must not refer
// to each other in a circle, because nothing here would stop the recursion.
void resolve(const PermissionCatalogue& catalogue, std::string_view ref, std::vector<Resolved>& out) {
  auto [module, id] = split_reference(ref);
  const PermissionManifest& m = catalogue.at(module);
  if (id == "default") {
    for (const std::string& member : m.default_set) {
      // A member with a colon is already a full reference; a bare identifier belongs to the
      // current module and gets its name in front.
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

// In the result open_url has two grants: one without a scope from "opener:default" and one with
// scope number 1 from "opener:allow-open-url". The default also puts its four general address
// patterns into the global scope of "opener".
PermissionTable build_permission_table() {
  PermissionTable table;
  table.catalogue = build_permission_catalogue();
  table.has_app_manifest = false;

  ScopeLists three_sites;
  for (std::string_view site : {kProductSite, kGroqConsoleSite, kOpenAiPlatformSite}) {
    three_sites.allow.push_back(url_value(std::string(site) + "/*"));
  }
  const std::vector<CapabilityEntry> capability = {
      {"core:default", std::nullopt},           {"core:window:allow-show", std::nullopt},
      {"core:window:allow-hide", std::nullopt}, {"core:app:allow-version", std::nullopt},
      {"autostart:default", std::nullopt},      {"opener:default", std::nullopt},
      {"opener:allow-open-url", three_sites},   {"process:allow-restart", std::nullopt},
      {"updater:default", std::nullopt},
  };

  std::uint64_t next_scope = 1;
  for (const CapabilityEntry& entry : capability) {
    std::optional<std::uint64_t> scope_number;
    if (entry.scope) {
      // Numbers are used up only by entries with a scope, and all grants made from one entry share
      // its number.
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
        // A command reached through several entries keeps a grant for each: the app's version
        // command comes from both "core:default" and "core:app:allow-version".
        table.granted["plugin:" + module + "|" + command].push_back(std::move(grant));
      }
    }
  }
  return table;
}

// The static local is built by the first caller while other threads wait, and it lives until the
// program ends, so grant pointers taken from it stay valid.
const PermissionTable& permission_table() {
  static const PermissionTable table = build_permission_table();
  return table;
}

namespace {

bool grant_matches(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
                   const CallOrigin& origin) {
  if (grant.local != origin.local) return false;
  if (!grant.local && !glob_match(grant.remote_pattern, origin.url)) return false;
  // One matching label of either kind is enough. A grant with no label patterns at all matches no
  // window.
  for (const std::string& p : grant.webviews) {
    if (glob_match(p, webview_label)) return true;
  }
  for (const std::string& p : grant.windows) {
    if (glob_match(p, window_label)) return true;
  }
  return false;
}

std::string not_allowed(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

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
  // Denials come first, so one that matches wins over any number of grants. A denial for a
  // different window or origin has no effect.
  if (auto denied = table.denied.find(command); denied != table.denied.end()) {
    for (const CommandGrant& g : denied->second) {
      if (grant_matches(g, window_label, webview_label, origin)) return fail(not_allowed(command));
    }
  }
  auto granted = table.granted.find(command);
  if (granted == table.granted.end()) return fail(not_allowed(command));
  for (const CommandGrant& g : granted->second) {
    // These point into the table, which must therefore outlive the judgement and stay unchanged.
    if (grant_matches(g, window_label, webview_label, origin)) judgement.grants.push_back(&g);
  }
  if (judgement.grants.empty()) return fail(not_allowed(command));
  // The scopes of all matching grants are merged; a grant without a scope adds nothing. For
  // open_url, scope 1 supplies the three site patterns.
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
    // Drops the seven characters of "plugin:", so "plugin:opener|open_url" gives "opener", the
    // name under which the global scope is stored.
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

Status judge_platform_command(const PermissionTable& table, std::string_view window_label, std::string_view command,
                              const nlohmann::json& args, const CallOrigin& origin) {
  BRINDLEX_TRY(CallJudgement judgement, judge_command(table, command, window_label, window_label, origin));
  // For other commands passing the ACL is enough, and program commands that were not judged also
  // end here.
  if (command != "plugin:opener|open_url") return {};
  const nlohmann::json* url = nullptr;
  const nlohmann::json* with = nullptr;
  if (args.is_object()) {
    if (auto it = args.find("url"); it != args.end()) url = &*it;
    // A null "with" counts as absent, while a null "url" is kept and refused below as the wrong
    // type.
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
