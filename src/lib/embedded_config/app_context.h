#pragma once
// The configuration compiled into the program and the context the shell runs with.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedded_config/asset_table.h"
#include "embedded_config/permission_table.h"
#include "embedded_config/window_definition.h"

namespace brindlex {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // empty: none
  std::string build_metadata;  // empty: none
  std::string to_string() const;
};
// "MAJOR.MINOR.PATCH[-pre][+build]"; nullopt when the text is no semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct BuildSettings {
  std::string dev_url;        // "http://localhost:1420/" (development builds only)
  std::string frontend_dist;  // "../dist"
};

struct EmbeddedConfig {
  std::string product_name;                            // "Brindlex"
  std::string version;                                 // "0.4.7"
  std::string identifier;                              // "app.brindlex.desktop"
  std::optional<std::string> main_binary_name;         // not set
  std::vector<WindowDefinition> windows;               // main, hud
  std::optional<std::string> content_security_policy;  // none, in release and development
  BuildSettings build;
  std::vector<std::string> icons;  // packaging icons, five paths
  nlohmann::json plugins;          // {"updater": {"endpoints": [...], "pubkey": "..."}}
};

struct PackageDetails {
  std::string name;          // "Brindlex"
  SemanticVersion version;   // 0.4.7
  std::string authors;       // "Brindlex"
  std::string description;   // "Brindlex desktop voice typing app"
  std::string package_name;  // "brindlex"
};

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom; empty when no icon is built in
};

struct AppContext {
  EmbeddedConfig config;
  std::unique_ptr<AssetTable> assets;
  WindowIcon default_window_icon;
  PackageDetails package;
  std::shared_ptr<const PermissionTable> permissions;
};

// The configuration record alone.
EmbeddedConfig embedded_config();
PackageDetails package_details();

// Assembles the context from the page-asset table (and the decoded window icon, when the
// build has one: EMBEDDED_WINDOW_ICON of embedded_assets.h). Reads no file, no outside effect.
AppContext generate_context(const AssetTable& assets, WindowIcon default_window_icon = {});

}  // namespace brindlex
