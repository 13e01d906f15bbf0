#include "embedded_config/app_context.h"

#include <charconv>

#include "common/identity.h"
#include "embedded_config/site_addresses.h"

namespace brindlex {

// minisign public key A9D672C84873277F (comment line and key line, base64 of the whole file).
// No one holds its secret key: the Ed25519 point is the first 32 bytes (top bit cleared) of
// SHA-512("Brindlex update key: no secret key exists for this public key" || 00 00 00 00), which
// decode to a curve point, and the key id is the first 8 bytes of SHA-512(that text || " key id").
// Every update package is therefore refused until the maker's own release key replaces it.
const std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEE5RDY3MkM4NDg3MzI3N0YKUldSL0ozTkl5SExXcVlFS1ZuNjNJNFhD"
    "WnVVaTUvaTNKRE5EQWo3ZmNTU2ttREFRZWJSQnpSWWIK";

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A numeric semantic-version part: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!(is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build_metadata.empty()) out += "+" + build_metadata;
  return out;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build_metadata)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre_release)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  const std::size_t d1 = rest.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const std::size_t d2 = rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = parse_number(rest.substr(0, d1));
  auto minor = parse_number(rest.substr(d1 + 1, d2 - d1 - 1));
  auto patch = parse_number(rest.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

EmbeddedConfig embedded_config() {
  EmbeddedConfig c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  for (const WindowDefinition& w : window_definitions()) c.windows.push_back(w);
  c.content_security_policy = std::nullopt;
  c.build.dev_url = "http://localhost:1420/";
  c.build.frontend_dist = "../dist";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.plugins = nlohmann::json::object();
  c.plugins["updater"] = {
      {"endpoints", nlohmann::json::array({std::string(kUpdateEndpoint)})},
      {"pubkey", std::string(kUpdaterPublicKey)},
  };
  return c;
}

PackageDetails package_details() {
  PackageDetails p;
  p.name = std::string(kProductName);
  // The version text is fixed at build time and is a valid semantic version.
  p.version = parse_semantic_version(kVersion).value_or(SemanticVersion{});
  p.authors = "Brindlex";
  p.description = "Brindlex desktop voice typing app";
  p.package_name = "brindlex";
  return p;
}

AppContext generate_context(const AssetTable& assets, WindowIcon default_window_icon) {
  AppContext context;
  context.config = embedded_config();
  context.assets = std::make_unique<AssetTable>(assets);
  context.default_window_icon = std::move(default_window_icon);
  context.package = package_details();
  context.permissions = std::make_shared<const PermissionTable>(build_permission_table());
  return context;
}

}  // namespace brindlex
