#pragma once
// Which of the shell's own commands ("plugin:" + module + "|" + command) the pages may call,
// from which windows, and which addresses the URL opener may open for them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "embedded_config/permission_catalogue.h"

namespace brindlex {

// Where the calling page came from.
struct CallOrigin {
  bool local = true;  // served by the program itself (brindlex://localhost/)
  std::string url;    // the page's address when remote

  static CallOrigin local_page() { return {}; }
  static CallOrigin remote_page(std::string url) { return {false, std::move(url)}; }
};

struct CommandGrant {
  bool local = true;  // origin: local, or remote with `remote_pattern`
  std::string remote_pattern;
  std::vector<std::string> windows;    // window-label patterns
  std::vector<std::string> webviews;   // web-view-label patterns
  std::optional<std::uint64_t> scope;  // into PermissionTable::command_scopes
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> granted;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;
  bool has_app_manifest = false;
  PermissionCatalogue catalogue;
};

// The table of this program, built from its fixed data.
PermissionTable build_permission_table();
// The same table, built once on first use and shared (read-only).
const PermissionTable& permission_table();

// The scope a judged command runs with: its grants' scopes and its module's global scope.
struct ResolvedScope {
  std::vector<ScopeValue> command_allow;
  std::vector<ScopeValue> command_deny;
  std::vector<ScopeValue> global_allow;
  std::vector<ScopeValue> global_deny;
};

struct CallJudgement {
  bool judged = false;                      // false: a program command, not judged
  std::vector<const CommandGrant*> grants;  // the matching grants of a judged command
  ResolvedScope scope;
};

// Judges one page call. Names beginning "plugin:" are always judged; any other name is a
// program command, judged only for a remote page (the table lists no program commands).
// Refusal: "Command " + name + " not allowed by ACL".
Result<CallJudgement> judge_command(const PermissionTable& table, std::string_view command,
                                    std::string_view window_label, std::string_view webview_label,
                                    const CallOrigin& origin);

// The URL opener's address check under a resolved scope. `with` names a program to open the
// address with (none of this table's values name one, so such a call is always refused).
// Refusal: "Not allowed to open url " + url [+ " with " + program].
Status check_open_url(const ResolvedScope& scope, std::string_view url,
                      std::optional<std::string_view> with = std::nullopt);

// One call for the shell: the ACL judgement and, for "plugin:opener|open_url", the address
// check of args {"url": text, "with"?: text}. The web view label equals the window label here.
// Ok: the shell runs the command (a program command: passes it to the command handler).
Status judge_platform_command(const PermissionTable& table, std::string_view window_label, std::string_view command,
                              const nlohmann::json& args, const CallOrigin& origin = CallOrigin::local_page());
// The same against permission_table().
Status judge_platform_command(std::string_view window_label, std::string_view command, const nlohmann::json& args,
                              const CallOrigin& origin = CallOrigin::local_page());

}  // namespace brindlex
