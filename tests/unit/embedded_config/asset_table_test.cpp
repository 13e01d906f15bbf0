/*
 * Checks the table of built UI files compiled into the program, in three layers: asset_slot maps a
 * path to a position, find_asset and lookup_asset accept only an exact path and decode its data,
 * and serve_asset adds fallbacks and a content type. The real table is compared with the ui/
 * source tree, the build's manifest and the files in the dist directory, so the UI has to be built
 * before these tests run. Small hand-made tables cover what the real one cannot show, such as an
 * empty table or data that does not decode.
 */
#include "embedded_config/asset_table.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedded_config/embedded_assets.h"

namespace brindlex {
namespace {

// Reads in binary mode because the bytes are compared with embedded data. A file that cannot be
// opened reads as an empty string, so the failure shows up later, in the comparison or the JSON
// parse.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parsed once, on first use, and shared by the tests. The reference is const, so [] must be given
// a key that exists; it does not insert one.
const nlohmann::json& manifest() {
  static const nlohmann::json m = nlohmann::json::parse(read_file(BRINDLEX_ASSET_MANIFEST));
  return m;
}

// Gives the request path a source file was built to, for example main.js to /assets/main-, a hash
// and .js. The name must be in the manifest; the test over all source files checks that with
// contains before calling this.
std::string built(const std::string& source_name) { return manifest()["files"][source_name].get<std::string>(); }

// A request path starts with "/", so it can be appended to the dist directory as it is.
std::string dist_file(const std::string& request_path) {
  return read_file(manifest()["dist"].get<std::string>() + request_path);
}

// The source files the pages are built from: the pages at the root of ui/ and every file under
// ui/assets/. Read from the tree, so a new module needs no change here.
struct UiSources {
  std::vector<std::string> pages, assets;
};

const UiSources& ui_sources() {
  static const UiSources sources = [] {
    namespace fs = std::filesystem;
    const fs::path ui = fs::path(BRINDLEX_SOURCE_DIR) / "ui";
    UiSources found;
    // Lists the top level only, and takes just the .html files, leaving anything else in ui/ out
    // of the counts.
    for (const auto& e : fs::directory_iterator(ui)) {
      // Only the file name is kept, because that is the manifest's key for pages and assets alike.
      if (e.is_regular_file() && e.path().extension() == ".html") found.pages.push_back(e.path().filename().string());
    }
    for (const auto& e : fs::directory_iterator(ui / "assets")) {
      if (e.is_regular_file()) found.assets.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting makes the order of checks and messages the same on
    // every run.
    std::sort(found.pages.begin(), found.pages.end());
    std::sort(found.assets.begin(), found.assets.end());
    return found;
  }();
  return sources;
}

std::size_t source_count(std::string_view extension) {
  return static_cast<std::size_t>(std::count_if(ui_sources().assets.begin(), ui_sources().assets.end(),
                                                [&](const std::string& name) { return name.ends_with(extension); }));
}

// A table laid out with a known key and displacement pairs: seven paths, one per slot.
struct KnownLayout {
  static constexpr DisplacementPair pairs[] = {{3, 4}, {1, 0}};
  // Listed in slot order: the index of a path here is the slot it is expected to get.
  static constexpr const char* paths[] = {"/assets/hud-eWnY93_Y.css",
                                          "/assets/hud-yy-38SrQ.js",
                                          "/assets/main-C-PXtUfh.css",
                                          "/index.html",
                                          "/assets/main-DDYvnlux.js",
                                          "/assets/event-D-m1i6Sj.js",
                                          "/hud.html"};
  // The table refers to this array instead of owning entries, so it is valid only while this
  // object lives. A copied KnownLayout would have a table still pointing at the original's
  // entries.
  AssetEntry entries[7];
  AssetTable table;
  KnownLayout() {
    // The data stays empty, since these tests only place and find paths and do not decode.
    for (int i = 0; i < 7; ++i) entries[i] = {paths[i], {}};
    table = AssetTable{0xe207de9eb6020399ull, pairs, entries, {}, {}};
  }
};

TEST(AssetSlot, KnownKeyAndPairsPlaceEveryPathInItsSlot) {
  KnownLayout layout;
  for (std::size_t slot = 0; slot < 7; ++slot) {
    EXPECT_EQ(asset_slot(layout.table, KnownLayout::paths[slot]), slot) << KnownLayout::paths[slot];
    // The address shows that the entry in that very slot was returned.
    EXPECT_EQ(find_asset(layout.table, KnownLayout::paths[slot]), &layout.entries[slot]);
  }
}

// asset_slot gives a slot for paths that are not in the table too: "/" lands on slot 4, the main
// script, and "index.html" on slot 3, which holds "/index.html". The slot alone therefore proves
// nothing, and find_asset has to compare the stored path before it returns an entry.
TEST(AssetSlot, RootAndPathWithoutSlashLandOnOtherEntriesAndAreRejected) {
  KnownLayout layout;
  EXPECT_EQ(asset_slot(layout.table, "/"), 4u);
  EXPECT_EQ(asset_slot(layout.table, "index.html"), 3u);
  EXPECT_EQ(find_asset(layout.table, "/"), nullptr);
  EXPECT_EQ(find_asset(layout.table, "index.html"), nullptr);
}

// With no entries there is no slot to compute, and serve_asset has no index page to fall back to,
// so all three give no value.
TEST(AssetSlot, EmptyTableHasNoSlot) {
  AssetTable empty;
  EXPECT_EQ(asset_slot(empty, "/index.html"), std::nullopt);
  EXPECT_EQ(lookup_asset(empty, "/index.html"), std::nullopt);
  EXPECT_EQ(serve_asset(empty, "/"), std::nullopt);
}

TEST(EmbeddedAssets, EverySourceFileIsBuiltAndServed) {
  const UiSources& sources = ui_sources();
  // Without these two checks, an unreadable or moved ui/ directory would leave the loops below
  // with nothing to test.
  ASSERT_FALSE(sources.pages.empty());
  ASSERT_FALSE(sources.assets.empty());
  // Equal counts, together with the contains check on each name, rule out a manifest entry left
  // over from a deleted source file.
  EXPECT_EQ(manifest()["files"].size(), sources.pages.size() + sources.assets.size());
  EXPECT_EQ(EMBEDDED_ASSETS.entries.size(), sources.pages.size() + sources.assets.size());
  for (const auto* names : {&sources.pages, &sources.assets}) {
    for (const std::string& name : *names) {
      ASSERT_TRUE(manifest()["files"].contains(name)) << name << " has no built asset";
      const std::string path = built(name);
      auto served = serve_asset(EMBEDDED_ASSETS, path);
      ASSERT_TRUE(served) << name;
      // serve_asset answers unknown paths with the index page, so a served result alone is not
      // enough; the path shows that this file itself answered.
      EXPECT_EQ(served->path, path) << name;
      EXPECT_EQ(served->body, dist_file(path)) << name;
    }
  }
}

TEST(EmbeddedAssets, HoldsExactlyTheBuiltFilesInSlotOrder) {
  const auto& entries = manifest()["entries"];
  ASSERT_EQ(EMBEDDED_ASSETS.entries.size(), entries.size());
  for (const auto& e : entries) {
    const std::string path = e["path"];
    const std::size_t slot = e["slot"];
    // The manifest records the slot chosen at build time. Checking both the entry stored there and
    // the slot computed from the path catches a build step and a lookup that hash differently.
    EXPECT_EQ(EMBEDDED_ASSETS.entries[slot].path, path);
    EXPECT_EQ(asset_slot(EMBEDDED_ASSETS, path), slot);
    auto body = lookup_asset(EMBEDDED_ASSETS, path);
    ASSERT_TRUE(body) << path;
    EXPECT_EQ(*body, dist_file(path)) << path;
    // The entry holds the encoded form, so its length is compared with stored_bytes and not with
    // the length of the body.
    EXPECT_EQ(EMBEDDED_ASSETS.entries[slot].data.size(), e["stored_bytes"].get<std::size_t>());
  }
}

TEST(EmbeddedAssets, AssetNamesCarryAnEightCharacterContentHash) {
  for (const std::string& name : ui_sources().assets) {
    const auto dot = name.rfind('.');
    // The raw string ends in a backslash that escapes the dot of the extension appended after it.
    // For main.js the pattern becomes ^/assets/main-[A-Za-z0-9_-]{8}\.js$.
    const std::regex form("^/assets/" + name.substr(0, dot) + R"(-[A-Za-z0-9_-]{8}\)" + name.substr(dot) + "$");
    EXPECT_TRUE(std::regex_match(built(name), form)) << name << " built as " << built(name);
  }
  // Pages keep their plain names, because windows open them by fixed urls such as index.html.
  for (const std::string& name : ui_sources().pages) EXPECT_EQ(built(name), "/" + name);
}

TEST(EmbeddedAssets, PagesReferenceTheirScriptPreloadAndStyleSheetInThatOrder) {
  struct Case {
    std::string page, script, style, title;
  };
  for (const Case& c : {Case{"/index.html", built("main.js"), built("main.css"), "<title>Brindlex</title>"},
                        Case{"/hud.html", built("hud.js"), built("hud.css"), "<title>Brindlex listening</title>"}}) {
    const std::string html = *lookup_asset(EMBEDDED_ASSETS, c.page);
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find(c.title), std::string::npos);
    // The whole tag is matched as text, so a change in attribute order or quoting in the page
    // fails too.
    const std::string script = "<script type=\"module\" crossorigin src=\"" + c.script + "\"></script>";
    const std::string preload = "<link rel=\"modulepreload\" crossorigin href=\"" + built("event.js") + "\">";
    const std::string style = "<link rel=\"stylesheet\" crossorigin href=\"" + c.style + "\">";
    const auto s = html.find(script), p = html.find(preload), st = html.find(style);
    ASSERT_NE(s, std::string::npos) << c.page;
    ASSERT_NE(p, std::string::npos) << c.page;
    ASSERT_NE(st, std::string::npos) << c.page;
    // The three positions are known to be real by now; npos would be the largest value and make
    // these comparisons meaningless.
    EXPECT_LT(s, p);
    EXPECT_LT(p, st);
    // Every local reference of the page is in the table.
    const std::regex ref(R"re((src|href)="(/[^"]*)")re");
    // The pattern takes only values that start with "/", so relative or absolute urls elsewhere in
    // the page are passed over. Group 2 is the path.
    for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it) {
      EXPECT_NE(find_asset(EMBEDDED_ASSETS, (*it)[2].str()), nullptr) << (*it)[2].str();
    }
  }
}

TEST(EmbeddedAssets, ScriptsImportOnlyBuiltModulesByTheirHashedNames) {
  // [^;]* cannot cross a semicolon, which keeps a match inside one statement. Only imports with a
  // from part and a single-quoted target are found.
  const std::regex import_re(R"re(import\s[^;]*from\s+'([^']*)')re");
  for (const std::string& name : ui_sources().assets) {
    if (!name.ends_with(".js")) continue;
    const std::string js = *lookup_asset(EMBEDDED_ASSETS, built(name));
    for (auto it = std::sregex_iterator(js.begin(), js.end(), import_re); it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1].str();
      // Modules sit side by side in /assets/, so a target is "./" and a file name; the two
      // characters are cut off below to build the request path.
      ASSERT_TRUE(target.starts_with("./")) << name << " imports " << target;
      const std::string path = "/assets/" + target.substr(2);
      EXPECT_NE(find_asset(EMBEDDED_ASSETS, path), nullptr) << name << " imports " << target;
      // The manifest's keys are source names, so finding the target among them would mean the
      // import kept its name from before the build.
      EXPECT_FALSE(manifest()["files"].contains(target.substr(2))) << name << " imports the unhashed " << target;
    }
  }
  // The HUD needs nothing but the bridge.
  const std::string hud = *lookup_asset(EMBEDDED_ASSETS, built("hud.js"));
  std::vector<std::string> hud_imports;
  for (auto it = std::sregex_iterator(hud.begin(), hud.end(), import_re); it != std::sregex_iterator(); ++it) {
    hud_imports.push_back((*it)[1].str());
  }
  // Removing "/assets/" from the built path and putting "./" in front gives the form an import
  // uses. Comparing whole lists also fails on a second import.
  EXPECT_EQ(hud_imports, std::vector<std::string>{"./" + built("event.js").substr(std::string("/assets/").size())});
}

TEST(EmbeddedAssets, StoresTheDigestOfEveryScript) {
  std::vector<std::string> expected;
  for (const AssetEntry& e : EMBEDDED_ASSETS.entries) {
    if (!e.path.ends_with(".js")) continue;
    // The digest is taken over the decoded script, which is what a browser would hash, and not
    // over the stored data.
    const std::string js = *lookup_asset(EMBEDDED_ASSETS, e.path);
    unsigned char digest[32];
    unsigned int len = 0;
    ASSERT_TRUE(EVP_Digest(js.data(), js.size(), digest, &len, EVP_sha256(), nullptr));
    // 32 bytes encode to 44 characters and a terminating null, which fits in 64.
    char b64[64] = {};
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64), digest, 32);
    // The quotes are part of the value: this is how a content security policy writes a script
    // hash.
    expected.push_back("'sha256-" + std::string(b64) + "'");
  }
  std::vector<std::string> stored(EMBEDDED_ASSETS.script_digests.begin(), EMBEDDED_ASSETS.script_digests.end());
  // Both lists are sorted because only their contents matter, not the order in which the digests
  // are stored.
  std::sort(expected.begin(), expected.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored.size(), source_count(".js"));
  EXPECT_EQ(stored, expected);
  EXPECT_TRUE(EMBEDDED_ASSETS.page_digests.empty());
}

TEST(LookupAsset, ComparesPathsExactly) {
  EXPECT_TRUE(lookup_asset(EMBEDDED_ASSETS, "/index.html"));
  // The paths "" and "/" find nothing here; falling back to the index page is left to serve_asset.
  for (const char* path : {"/INDEX.HTML", "/Index.html", "index.html", "/index.html/", "", "/", "/assets/"}) {
    EXPECT_EQ(lookup_asset(EMBEDDED_ASSETS, path), std::nullopt) << path;
  }
}

TEST(LookupAsset, AStreamThatDoesNotDecodeGivesNothing) {
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0x00, 0x13};
  // With a single entry, any path lands on slot 0, so the path is found and the missing result
  // below comes from decoding alone.
  static const DisplacementPair pairs[] = {{0, 0}};
  const AssetEntry entries[] = {{"/index.html", garbage}};
  const AssetTable table{1, pairs, entries, {}, {}};
  ASSERT_NE(find_asset(table, "/index.html"), nullptr);
  EXPECT_EQ(lookup_asset(table, "/index.html"), std::nullopt);
}

TEST(ServeAsset, RequestPathsAndFallbacks) {
  const std::string index = "/index.html", hud = "/hud.html";
  struct Case {
    std::string request, answered_by;
  };
  // "/hud" is not a key, so ".html" is tried and /hud.html answers. "/HUD.html" matches nothing in
  // any form and ends at the index page. An unknown path therefore yields a page instead of an
  // error, which means a mistyped asset name comes back as HTML.
  const Case cases[] = {
      {"/index.html", index},
      {"/hud.html", hud},
      {"", index},
      {"/", index},
      {"/assets/", index},
      {"/no-such-page", index},
      {"/HUD.html", index},      // letter case counts: not in the table
      {"/hud", hud},             // ".html" appended
      {"/hud.html/", hud},       // one trailing "/" dropped
      {"/%68ud.html", hud},      // percent-decoded
      {"hud.html", hud},         // keys always start with "/"
      {"/bad%zzescape", index},  // a broken escape stays as written
      {built("main.js"), built("main.js")},
      {built("hud.css"), built("hud.css")},
  };
  for (const Case& c : cases) {
    auto served = serve_asset(EMBEDDED_ASSETS, c.request);
    ASSERT_TRUE(served) << c.request;
    // The result carries the path of the entry that answered, not the one requested, which is how
    // a fallback can be told apart.
    EXPECT_EQ(served->path, c.answered_by) << c.request;
    EXPECT_EQ(served->body, dist_file(c.answered_by)) << c.request;
  }
}

TEST(ServeAsset, ContentTypeByExtensionAndNoPolicyHeader) {
  for (const AssetEntry& e : EMBEDDED_ASSETS.entries) {
    auto served = serve_asset(EMBEDDED_ASSETS, e.path);
    ASSERT_TRUE(served);
    // An entry that is neither a page nor a script is expected to be a style sheet, so a new kind
    // of asset, such as an image, needs a branch here.
    const std::string expected = e.path.ends_with(".html") ? "text/html"
                                 : e.path.ends_with(".js") ? "text/javascript"
                                                           : "text/css";
    EXPECT_EQ(served->content_type, expected) << e.path;
    EXPECT_TRUE(served->headers.empty()) << e.path;
  }
  // An extension without a known type gets the generic binary type; the function looks only at the
  // path, so the file need not exist.
  EXPECT_EQ(asset_content_type("/favicon.ico"), "application/octet-stream");
}

}  // namespace
}  // namespace brindlex
