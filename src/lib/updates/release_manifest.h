#pragma once
// The release manifest that the update address serves, and the rules that turn a reply into
// "no update", an update, or a failed check.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "embedded_config/app_context.h"

namespace brindlex {

// Semantic-version order: major, minor, patch, then pre-release (a version without one is
// greater; identifiers numeric before alphanumeric), then build metadata (none is lower; the
// same identifier rule). Answers <0, 0 or >0.
int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b);

// RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" with real calendar dates.
bool is_rfc3339_date_time(std::string_view text);

// The platform keys of this build, in the order they are tried: the package kind's key
// ("linux-x86_64-tgz" on x86_64), then the plain "linux-x86_64".
std::vector<std::string> update_platform_keys();

struct PackageSource {
  std::string url;
  std::string signature;
};

struct FoundUpdate {
  std::string version;  // as the manifest gave it, less any leading "v"
  SemanticVersion parsed_version;
  std::optional<std::string> date;  // pub_date
  std::optional<std::string> body;  // notes
  std::string raw_json;             // the manifest as received
  PackageSource package;            // the entry the platform keys chose
};

// Decides a check from the reply: nullopt for 204 or a version not above `current`; a failure
// for any other status outside 2xx, a body that is no JSON or no valid manifest, or a missing
// platform entry.
Result<std::optional<FoundUpdate>> decide_update(long status, std::string_view body, const SemanticVersion& current,
                                                 const std::vector<std::string>& platform_keys);

}  // namespace brindlex
