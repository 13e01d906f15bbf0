/*
 * Pins the configuration compiled into the program: identity, build settings, updater settings,
 * package details, window definitions and the context that generate_context assembles from them.
 * Values that exist in more than one place, such as the version and the identifier, are compared
 * with each other as well as with literals, so a release has to change them together. The updater
 * key is decoded and its structure checked, and the window pages are looked up in the real asset
 * table.
 */
#include "embedded_config/app_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

#include "common/identity.h"
#include "embedded_config/embedded_assets.h"
#include "embedded_config/site_addresses.h"

namespace brindlex {
namespace {

// Decodes base64 to its exact length. EVP_DecodeBlock writes three bytes for every four characters
// and counts padding as zero bytes, so one byte is taken off for each trailing '='. Malformed
// input gives an empty string, which the size checks in the callers then reject.
std::string decode_base64(std::string_view text) {
  // The output is at most three quarters of the input's length, so a buffer as long as the input
  // has room for it.
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --size;  // padding
  out.resize(size);
  return out;
}

TEST(EmbeddedConfig, Identity) {
  const EmbeddedConfig c = embedded_config();
  EXPECT_EQ(c.product_name, "Brindlex");
  EXPECT_EQ(c.version, "0.4.7");
  EXPECT_EQ(c.identifier, "app.brindlex.desktop");
  EXPECT_EQ(c.identifier, kIdentifier);
  // At least two segments joined by dots, each starting with a lowercase letter and holding only
  // lowercase letters and digits.
  EXPECT_TRUE(std::regex_match(c.identifier, std::regex(R"(^[a-z][a-z0-9]*(\.[a-z][a-z0-9]*)+$)")));
  EXPECT_FALSE(c.main_binary_name);
  EXPECT_FALSE(c.content_security_policy);
}

TEST(EmbeddedConfig, BuildSettingsAndIcons) {
  const EmbeddedConfig c = embedded_config();
  EXPECT_EQ(c.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_EQ(c.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                               "icons/icon.icns", "icons/icon.ico"}));
}

TEST(EmbeddedConfig, PluginSettingsHoldTheUpdaterAlone) {
  const nlohmann::json plugins = embedded_config().plugins;
  ASSERT_TRUE(plugins.is_object());
  // Exact sizes here and for the updater object make an added plugin or updater setting fail until
  // this test is changed with it.
  ASSERT_EQ(plugins.size(), 1u);
  const nlohmann::json& updater = plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.at("endpoints"), nlohmann::json::array({"https://brindlex.app/updates/latest.json"}));
  ASSERT_TRUE(updater.at("endpoints")[0].get<std::string>().ends_with("/updates/latest.json"));
  EXPECT_EQ(updater.at("pubkey").get<std::string>(), kUpdaterPublicKey);
}

// The key is base64 around a small text file whose second line is base64 again. The sizes follow
// from that: 152 characters decode to 114 bytes with no padding. The inner 42 bytes are the two
// letters "Ed", an 8-byte key id and a 32-byte public key.
TEST(EmbeddedConfig, UpdaterKeyIsAMinisignPublicKeyFile) {
  const std::string key(kUpdaterPublicKey);
  ASSERT_EQ(key.size(), 152u);
  EXPECT_EQ(key.find('\n'), std::string::npos);
  const std::string file = decode_base64(key);
  ASSERT_EQ(file.size(), 114u);
  // The matches point into file, so file has to stay alive and unchanged while m is read.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      file, m, std::regex("untrusted comment: minisign public key: ([0-9A-F]{16})\n([A-Za-z0-9+/=]+)\n")));
  const std::string raw = decode_base64(m[2].str());
  ASSERT_EQ(raw.size(), 42u);
  EXPECT_EQ(raw.substr(0, 2), "Ed");
  // The key id is stored little-endian; the comment writes it as a number.
  std::string id_hex;
  // The id occupies bytes 2 to 9. Walking from 9 down to 2 prints the most significant byte first,
  // as the comment line does.
  for (int i = 9; i >= 2; --i) {
    // Two hex digits and the terminating null.
    char buf[3];
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and print
    // as eight digits cut to two.
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(raw[static_cast<std::size_t>(i)]));
    id_hex += buf;
  }
  EXPECT_EQ(id_hex, m[1].str());
}

TEST(PackageDetails, Values) {
  const PackageDetails p = package_details();
  EXPECT_EQ(p.name, "Brindlex");
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 4u);
  EXPECT_EQ(p.version.patch, 7u);
  EXPECT_TRUE(p.version.pre_release.empty());
  EXPECT_TRUE(p.version.build_metadata.empty());
  EXPECT_EQ(p.version.to_string(), "0.4.7");
  // The version is written as numbers here and as text in kVersion, and the two have to agree.
  EXPECT_EQ(p.version.to_string(), kVersion);
  EXPECT_EQ(p.authors, "Brindlex");
  EXPECT_EQ(p.description, "Brindlex desktop voice typing app");
  EXPECT_EQ(p.package_name, "brindlex");
}

// Exactly three numbers are required, without leading zeros or a "v" prefix. A pre-release part
// after "-" may not be empty, and build metadata after "+" is kept. Writing a parsed version gives
// back the input text.
TEST(SemanticVersion, Parsing) {
  struct Case {
    const char* text;
    bool valid;
    const char* written;
  };
  const Case cases[] = {
      {"0.4.7", true, "0.4.7"},
      {"10.20.30", true, "10.20.30"},
      {"1.0.0-rc.1", true, "1.0.0-rc.1"},
      {"1.0.0+build.5", true, "1.0.0+build.5"},
      {"1.0.0-beta+exp.sha", true, "1.0.0-beta+exp.sha"},
      {"1.0", false, ""},
      {"1.0.0.0", false, ""},
      {"01.0.0", false, ""},
      {"v1.0.0", false, ""},
      {"1.0.0-", false, ""},
      {"1..0", false, ""},
      {"", false, ""},
      {"1.0.x", false, ""},
  };
  for (const Case& c : cases) {
    auto v = parse_semantic_version(c.text);
    EXPECT_EQ(v.has_value(), c.valid) << c.text;
    // The written form is compared only for text that parsed.
    if (v) {
      EXPECT_EQ(v->to_string(), c.written);
    }
  }
}

TEST(WindowDefinitions, MainThenHud) {
  const auto windows = window_definitions();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].label, "main");
  EXPECT_EQ(windows[1].label, "hud");
  // Addresses are compared, not contents: find_window_definition has to return a pointer into the
  // same storage that window_definitions exposes, and not a copy.
  EXPECT_EQ(find_window_definition("main"), &windows[0]);
  EXPECT_EQ(find_window_definition("hud"), &windows[1]);
  EXPECT_EQ(find_window_definition("other"), nullptr);
  // Labels match with letter case.
  EXPECT_EQ(find_window_definition("Main"), nullptr);
}

TEST(WindowDefinitions, MainWindow) {
  const WindowDefinition& w = *find_window_definition("main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Brindlex");
  // Width and height are above the minimum of 840 by 560, so the window opens at the size given
  // here.
  EXPECT_EQ(w.width, 980);
  EXPECT_EQ(w.height, 700);
  EXPECT_EQ(w.min_width, 840);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_FALSE(w.x);
  EXPECT_FALSE(w.y);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focus);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.maximizable);
  EXPECT_TRUE(w.decorations);
  EXPECT_FALSE(w.transparent);
  EXPECT_FALSE(w.always_on_top);
  EXPECT_FALSE(w.skip_taskbar);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_TRUE(w.create);
}

TEST(WindowDefinitions, HudWindow) {
  const WindowDefinition& w = *find_window_definition("hud");
  EXPECT_EQ(w.url, "hud.html");
  EXPECT_EQ(w.title, "Brindlex listening");
  EXPECT_EQ(w.width, 220);
  EXPECT_EQ(w.height, 64);
  EXPECT_FALSE(w.min_width);
  EXPECT_FALSE(w.min_height);
  EXPECT_FALSE(w.visible);
  // focus and focusable are separate settings: the HUD has the first off and the second on.
  EXPECT_FALSE(w.focus);
  EXPECT_TRUE(w.focusable);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(w.shadow);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.create);
}

TEST(WindowDefinitions, PagesAreInTheAssetTable) {
  for (const WindowDefinition& w : window_definitions()) {
    // Window urls have no leading slash, while the asset table's keys begin with one, so it is
    // added before the lookup. A renamed page would otherwise leave a window with nothing to show.
    EXPECT_NE(find_asset(EMBEDDED_ASSETS, "/" + std::string(w.url)), nullptr) << w.url;
  }
}

TEST(GenerateContext, AssemblesTheWholeContext) {
  const AppContext context = generate_context(EMBEDDED_ASSETS);
  ASSERT_EQ(context.config.windows.size(), 2u);
  EXPECT_EQ(context.config.windows[0].label, "main");
  EXPECT_EQ(context.config.windows[1].label, "hud");
  ASSERT_TRUE(context.assets);
  EXPECT_EQ(context.assets->hash_key, EMBEDDED_ASSETS.hash_key);
  // Equal data pointers show that the context refers to the caller's entries instead of copying
  // them.
  EXPECT_EQ(context.assets->entries.data(), EMBEDDED_ASSETS.entries.data());
  // The package version is stored as numbers and the config version as text; this catches one
  // being raised without the other.
  EXPECT_EQ(context.package.version.to_string(), context.config.version);
  ASSERT_TRUE(context.permissions);
  // An exact count, so granting or removing a permission has to be matched here.
  EXPECT_EQ(context.permissions->granted.size(), 104u);
}

TEST(GenerateContext, KeepsTheWindowIconItIsGiven) {
  // 32 x 32 pixels at four bytes each make 4096 bytes.
  WindowIcon icon{32, 32, std::vector<std::uint8_t>(4096, 0x7f)};
  const AppContext context = generate_context(EMBEDDED_ASSETS, icon);
  EXPECT_EQ(context.default_window_icon.width, 32u);
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
}

}  // namespace
}  // namespace brindlex
