#pragma once
// The catalogue of the shell's command modules: every command a module has, its "allow-" and
// "deny-" permissions and its default set. The permission table grants from it.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindlex {

using ScopeValue = nlohmann::json;  // every value here: {"url": pattern}

struct ScopeLists {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// A module's manifest: one "allow-"/"deny-" permission per command, its default set, and
// permissions that carry only a scope.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<ScopeLists> scope;
};
struct PermissionManifest {
  std::map<std::string, Permission> permissions;  // by identifier
  std::vector<std::string> default_set;           // permission identifiers, "module:id" for other modules
};
using PermissionCatalogue = std::map<std::string, PermissionManifest>;

// The catalogue of this program's shell, from its fixed data.
PermissionCatalogue build_permission_catalogue();

// The scope value {"url": pattern}.
ScopeValue url_value(std::string pattern);

}  // namespace brindlex
