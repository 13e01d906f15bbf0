/*
 * Follows template packs from a web catalog into the local template store, starting with address
 * text and raw bytes and ending with whole installs. The early tests pass plain values to the
 * address, charset, title and selection helpers. The later ones share a fixture that plugs a
 * scripted HTTP client into a test app and sets the library base address. A test scripts its
 * answers first, calls an install or fetch, then checks the reply text, the recorded requests and
 * templates.json. The install failures tested here leave the stored templates as they were.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_core/library_files.h"
#include "personal_library/body_text.h"
#include "personal_library/library_address.h"
#include "personal_library/template_library.h"
#include "support/test_app.h"
#include "unit/personal_library/library_test_doubles.h"

namespace brindlex::personal_library {
namespace {

using records::LibraryPack;
using records::LibraryTemplateRef;
using records::Template;

// A name is refused if it could steer address resolution: separators, a colon that would read as a
// scheme, query or fragment marks, and a percent sign that could spell a dot as %2e. Dots are
// refused just as the whole names "." and "..", so "..x" passes. Both functions run on the same
// cases because the problem text must be empty exactly when the name is plain.
TEST(LibraryAddress, PlainFileNames) {
  struct Case {
    std::string file;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"weekly.txt", true},
      {"with space.txt", true},
      {"caf\u00E9.txt", true},
      {"..x", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"a\\b", false},
      {"x:y", false},
      {"https:evil", false},
      {"q?x", false},
      {"h#x", false},
      {"p%2e", false},
      {"nl\nx", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_plain_file_name(c.file), c.plain) << c.file;
    EXPECT_EQ(plain_file_name_problem(c.file).empty(), c.plain) << c.file;
  }
}

TEST(LibraryAddress, ParsesOnlyAbsoluteHttpsAddresses) {
  struct Case {
    std::string text;
    std::optional<std::string> canonical;  // none: refused
  };
  const std::vector<Case> cases = {
      {"https://brindlex.app/templates/", "https://brindlex.app/templates/"},
      {"HTTPS://Brindlex.APP/templates/", "https://brindlex.app/templates/"},
      {"https://127.0.0.1:8443/templates/", "https://127.0.0.1:8443/templates/"},
      {"https://[::1]:8443/t/", "https://[::1]:8443/t/"},
      {"https://host", "https://host/"},
      {"https://host/a?b=c#frag", "https://host/a?b=c"},
      {"http://brindlex.app/templates/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"/templates/", std::nullopt},
      {"https://", std::nullopt},
      {"https://user@host/", std::nullopt},
      {"https://host:99999/", std::nullopt},
      {"https://host:8x/", std::nullopt},
      {"https://ho st/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_web_address(c.text);
    if (c.canonical) {
      // ASSERT leaves the test at once, so the dereference on the next line is not reached with a
      // failed parse.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(parsed->text(), *c.canonical);
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

// Files resolve relative to the directory of the base, so whatever follows its last slash is
// dropped: "/lib/templates/index?x=1" with "a.txt" gives "/lib/templates/files/a.txt". The name is
// percent-encoded from its UTF-8 bytes, which turns one é into %C3%A9.
TEST(LibraryAddress, TemplateFilesResolveUnderFiles) {
  auto base = parse_web_address("https://brindlex.app/templates/");
  ASSERT_TRUE(base);
  EXPECT_EQ(catalog_address("https://brindlex.app/templates/"), "https://brindlex.app/templates/catalog.json");
  EXPECT_EQ(template_file_address(*base, "weekly.txt"), "https://brindlex.app/templates/files/weekly.txt");
  EXPECT_EQ(template_file_address(*base, "my notes.txt"), "https://brindlex.app/templates/files/my%20notes.txt");
  EXPECT_EQ(template_file_address(*base, "caf\u00E9"), "https://brindlex.app/templates/files/caf%C3%A9");
  auto with_query = parse_web_address("https://h/lib/templates/index?x=1");
  ASSERT_TRUE(with_query);
  EXPECT_EQ(template_file_address(*with_query, "a.txt"), "https://h/lib/templates/files/a.txt");
}

// A body with no charset, or with one the decoder does not know, is read as UTF-8. Bytes that do
// not fit the chosen encoding turn into U+FFFD instead of failing the decode, so a lone E9 byte
// gives one replacement character under UTF-8 but é under ISO-8859-1.
TEST(BodyText, DecodesByTheNamedCharset) {
  struct Case {
    std::string body, content_type, text;
  };
  // The UTF-16 bodies pass an explicit length of 6 (two mark bytes and two characters of two
  // bytes) because they hold zero bytes, and a string built from the bare literal would stop at
  // the first of them.
  const std::vector<Case> cases = {
      {"caf\xC3\xA9", "", "caf\u00E9"},
      {"caf\xC3\xA9", "text/plain; charset=utf-8", "caf\u00E9"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\u00E9"},
      {"caf\xE9", "text/plain;charset=\"latin1\"", "caf\u00E9"},
      {"\x93quoted\x94", "text/plain; charset=windows-1252", "\u201Cquoted\u201D"},
      {"caf\xE9", "text/plain", "caf\uFFFD"},
      {"caf\xE9", "text/plain; charset=no-such-charset", "caf\uFFFD"},
      {"\xA4", "text/plain; format=flowed; charset=iso-8859-15", "\u20AC"},
      {"a\x81", "text/plain; charset=Shift_JIS", "a\uFFFD"},
      {"\xA1x", "text/plain; charset=iso-8859-8", "\uFFFDx"},
      // A byte-order mark is not part of the body, and names the encoding over the label.
      {"\xEF\xBB\xBF# Weekly", "", "# Weekly"},
      {"\xEF\xBB\xBF# caf\xC3\xA9", "text/plain; charset=windows-1252", "# caf\u00E9"},
      {std::string("\xFF\xFEh\0i\0", 6), "text/plain", "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), "text/plain; charset=utf-8", "hi"},
      {"a\xEF\xBB\xBF", "", "a\uFEFF"},  // only a leading mark is one
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.content_type;
}

// A code without a registered reason phrase, such as 599, yields the bare number with no trailing
// space.
TEST(BodyText, StatusTextCarriesTheReasonPhrase) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http_status_text(301), "301 Moved Permanently");
  EXPECT_EQ(http_status_text(599), "599");
}

// Built to be ambiguous in two ways: two packs share the title "Work", and "weekly.txt" is listed
// under two different names. The tests below depend on both overlaps.
const std::vector<LibraryPack> kPacks = {
    {"Work", "w", {{"Weekly", "weekly.txt"}, {"Standup", "standup.txt"}}},
    {"Work", "duplicate title", {{"Other", "other.txt"}}},
    {"Home", "h", {{"Shopping", "shopping.txt"}, {"Weekly (home)", "weekly.txt"}}},
};

// Of two packs with the same title the first one is returned, which the blurb "w" proves. Neither
// letter case nor a trailing space is forgiven, and a title without a match gives a null pointer.
TEST(LibraryCatalogRules, FindPackComparesTitlesByteForByte) {
  ASSERT_NE(find_pack_by_title(kPacks, "Work"), nullptr);
  EXPECT_EQ(find_pack_by_title(kPacks, "Work")->blurb, "w");
  EXPECT_EQ(find_pack_by_title(kPacks, "work"), nullptr);
  EXPECT_EQ(find_pack_by_title(kPacks, "Work "), nullptr);
}

// The selection goes through the catalog and keeps the references whose file was asked for. The
// order and repeats of the request therefore have no effect: asking for shopping, weekly, weekly
// gives Weekly, Shopping, Weekly (home). Unknown files drop out silently, and file names are
// compared with their case.
TEST(LibraryCatalogRules, SelectionKeepsCatalogOrderAndRepeatsSharedFiles) {
  const auto selected = select_library_templates(kPacks, {"shopping.txt", "weekly.txt", "weekly.txt", "nope"});
  EXPECT_EQ(selected, (std::vector<LibraryTemplateRef>{
                          {"Weekly", "weekly.txt"}, {"Shopping", "shopping.txt"}, {"Weekly (home)", "weekly.txt"}}));
  EXPECT_TRUE(select_library_templates(kPacks, {"Weekly.txt"}).empty());
}

constexpr std::string_view kBase = "https://library.test/templates/";

// Gives each test its own app and its own scripted client. The app gets a pointer to the client,
// so both have to live in the fixture for the whole test; both members are already built when the
// constructor body runs, which makes taking the address valid.
class TemplateLibraryTest : public ::testing::Test {
 protected:
  TemplateLibraryTest() {
    t.app().services.http = &http;
    t.environment.set(std::string(kLibraryBaseVariable), std::string(kBase));
  }
  App& app() { return t.app(); }
  // Scripting an address a second time replaces its earlier answer. Tests use this to set up a
  // good library first and then break one reply.
  void catalog(std::string body) { http.answer(std::string(kBase) + "catalog.json", 200, std::move(body)); }
  // The name goes into the address unchanged, so it has to be spelled as the request will spell
  // it, with any percent-encoding already applied.
  void file(const std::string& name, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    http.answer(std::string(kBase) + "files/" + name, 200, std::move(body), std::move(headers));
  }
  // Returns the raw stored text, so a comparison also notices a rewrite that changes nothing but
  // the formatting.
  std::string templates_file() { return testing::read_file(t.file("templates.json")); }

  testing::TestApp t;
  testing::ScriptedHttpClient http;
};

// The second pack repeats the title "Five" and lists a file that gets no scripted answer, so
// taking the wrong pack shows up as a request for never.txt.
constexpr std::string_view kFivePackCatalog = R"({"packs": [
  {"title": "Five", "blurb": "five templates", "templates": [
    {"name": "One", "file": "1.txt"}, {"name": "Two", "file": "2.txt"}, {"name": "Three", "file": "3.txt"},
    {"name": "Four", "file": "4.txt"}, {"name": "Five", "file": "5.txt"}]},
  {"title": "Five", "blurb": "second of the same title", "templates": [{"name": "Never", "file": "never.txt"}]}
]})";

// The fetch hands on the packs as listed, including two with the same title; choosing between them
// is left to the install. It costs a single GET without extra headers.
TEST_F(TemplateLibraryTest, CatalogReplyIsThePacksList) {
  catalog(std::string(kFivePackCatalog));
  auto packs = fetch_library_catalog(app());
  ASSERT_TRUE(packs) << packs.error();
  ASSERT_EQ(packs->size(), 2u);
  EXPECT_EQ((*packs)[0].templates.size(), 5u);
  EXPECT_EQ(http.urls(), std::vector<std::string>{std::string(kBase) + "catalog.json"});
  EXPECT_TRUE(http.requests[0].headers.empty());
  EXPECT_EQ(http.requests[0].method, "GET");
}

// Each case replaces the catalog answer of the one before, so their order does not matter.
// Messages are compared by their start because some go on with parser details. A bad body, a bad
// status and a failed connection have different openings, which lets a user tell a broken catalog
// from a broken network.
TEST_F(TemplateLibraryTest, CatalogFailuresGiveTheirMessages) {
  struct Case {
    std::string label;
    std::function<void()> arrange;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"not json", [&] { catalog("<html>"); }, "The library catalog was invalid: expected value at line 1 column 1"},
      {"wrong shape", [&] { catalog(R"({"packs": {}})"); },
       "The library catalog was invalid: invalid type: map, expected a sequence"},
      {"missing packs", [&] { catalog("{}"); }, "The library catalog was invalid: missing field `packs`"},
      {"not utf-8", [&] { catalog("{\"packs\": [{\"title\": \"\xFF\", \"blurb\": \"\", \"templates\": []}]}"); },
       "The library catalog was invalid: "},
      {"oversized", [&] { catalog(std::string(kCatalogMaxBytes + 1, ' ')); }, "The library catalog was invalid: "},
      {"404", [&] { http.answer(std::string(kBase) + "catalog.json", 404, "gone"); },
       "The template library returned HTTP 404 Not Found."},
      {"unreachable", [&] { http.refuse(std::string(kBase) + "catalog.json", "Could not resolve host"); },
       "Could not reach the template library: Could not resolve host"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto packs = fetch_library_catalog(app());
    // The label is printed because the arranged failure is a lambda and cannot be shown.
    ASSERT_FALSE(packs) << c.label;
    EXPECT_TRUE(packs.error().starts_with(c.message_start)) << c.label << ": " << packs.error();
  }
}

// Traces a merge by name that ignores case. The stored "ONE" keeps its spelling and place but
// takes the body of "One", while new templates follow in pack order. Bodies are trimmed before
// saving, and file 3 is empty after trimming, so 5 references minus 1 gives the 4 in the reply.
TEST_F(TemplateLibraryTest, PackInstallTakesTheFirstPackOfThatTitle) {
  catalog(std::string(kFivePackCatalog));
  for (int i = 1; i <= 5; ++i) file(std::to_string(i) + ".txt", "  body " + std::to_string(i) + "\n");
  file("3.txt", " \n\t ");  // blank: skipped, not counted
  // Saved before the install so that the merge has an existing entry to update.
  ASSERT_TRUE(save_templates(app(), {{"ONE", "old"}}));
  auto reply = install_library_pack(app(), "Five");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Installed 4 templates from Five.");
  EXPECT_EQ(*load_templates(app()),
            (std::vector<Template>{{"ONE", "body 1"}, {"Two", "body 2"}, {"Four", "body 4"}, {"Five", "body 5"}}));
  for (const auto& url : http.urls()) EXPECT_EQ(url.find("never"), std::string::npos) << url;
}

// The order of calls matters here: the title checks need a working catalog, so the network is cut
// after them. An empty selection still gets its own message with the network down, which shows
// that it is refused before the catalog is fetched.
TEST_F(TemplateLibraryTest, UnknownTitleAndEmptyOrUnknownSelections) {
  catalog(std::string(kFivePackCatalog));
  EXPECT_EQ(install_library_pack(app(), "five").error(), "That pack could not be found in the library.");
  EXPECT_EQ(install_library_pack(app(), "Five ").error(), "That pack could not be found in the library.");
  http.refuse_everything("no network");
  EXPECT_EQ(install_library_selection(app(), {}).error(), "Nothing selected — tick the templates you want first.");
  EXPECT_EQ(install_library_selection(app(), {"1.txt"}).error(), "Could not reach the template library: no network");
  EXPECT_EQ(install_library_pack(app(), "Five").error(), "Could not reach the template library: no network");
  EXPECT_EQ(fetch_library_catalog(app()).error(), "Could not reach the template library: no network");
  // None of the refused calls may create the store, not even as an empty list.
  EXPECT_FALSE(std::filesystem::exists(t.file("templates.json")));
}

// The count in the reply is of references installed, not of templates stored. "Weekly" and
// "weekly" both point to weekly.txt, so 2 are reported, yet their names match without case and end
// up as one entry under the first spelling. A missing file is ignored as long as another one
// matches.
TEST_F(TemplateLibraryTest, SelectionCountsSharedFilesTwice) {
  catalog(R"({"packs": [
    {"title": "A", "blurb": "", "templates": [{"name": "Weekly", "file": "weekly.txt"}]},
    {"title": "B", "blurb": "", "templates": [{"name": "weekly", "file": "weekly.txt"}, {"name": "Home", "file": "home.txt"}]}
  ]})");
  file("weekly.txt", "W");
  file("home.txt", "H");
  auto reply = install_library_selection(app(), {"weekly.txt", "missing.txt"});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Installed 2 selected templates.");
  EXPECT_EQ(*load_templates(app()), (std::vector<Template>{{"Weekly", "W"}}));
  EXPECT_EQ(install_library_selection(app(), {"nothing.txt"}).error(),
            "Those templates were not found in the library.");
}

// Downloads run in pack order and stop at the first failure, and saving waits until they have
// succeeded. Files 1 and 2 arrive intact in these cases and still must not reach the store.
TEST_F(TemplateLibraryTest, AFailureOnTheThirdOfFiveDownloadsSavesNothing) {
  catalog(std::string(kFivePackCatalog));
  for (int i = 1; i <= 5; ++i) file(std::to_string(i) + ".txt", "body");
  ASSERT_TRUE(save_templates(app(), {{"Mine", "keep"}}));
  // Taken after the save above, so it holds the exact text that must survive the failed installs.
  const std::string before = templates_file();
  struct Case {
    std::function<void()> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&] { http.answer(std::string(kBase) + "files/3.txt", 500, "boom"); },
       "Could not download \"Three\" (HTTP 500 Internal Server Error)."},
      {[&] { http.refuse(std::string(kBase) + "files/3.txt", "Connection reset by peer"); },
       "Could not download \"Three\": Connection reset by peer"},
      {[&] { file("3.txt", std::string(kTemplateFileMaxBytes + 1, 'x')); }, "Could not read \"Three\": "},
  };
  for (const auto& c : cases) {
    c.arrange();
    // The client keeps its record between cases; without this reset the count of 4 below would
    // hold for the first case alone.
    http.requests.clear();
    auto reply = install_library_pack(app(), "Five");
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with(c.message)) << reply.error();
    EXPECT_EQ(templates_file(), before);
    EXPECT_EQ(http.urls().size(), 4u);  // the catalog and files 1 to 3; nothing after the failure
  }
}

// The bad reference comes second on purpose. The record then shows that fine.txt was downloaded
// and that the bad name was refused while its address was being built, before a request went out.
// The download that did succeed is not saved either.
TEST_F(TemplateLibraryTest, UnsafeFileNamesAreNeverRequested) {
  for (std::string unsafe : {"../x", "a/b", "x:y", ".", "", "https:\\\\evil", "%2e%2e"}) {
    // nlohmann::json turns a braced list into an object when its elements are pairs that start
    // with a string, and into an array otherwise. The extra braces around the pack and the two
    // templates are what make them array elements.
    nlohmann::json doc = {
        {"packs",
         {{{"title", "P"},
           {"blurb", ""},
           {"templates", {{{"name", "Fine"}, {"file", "fine.txt"}}, {{"name", "Bad"}, {"file", unsafe}}}}}}}};
    catalog(doc.dump());
    file("fine.txt", "ok");
    http.requests.clear();
    auto reply = install_library_pack(app(), "P");
    ASSERT_FALSE(reply) << unsafe;
    EXPECT_TRUE(reply.error().starts_with("Template address was invalid: ")) << reply.error();
    EXPECT_EQ(http.urls(),
              (std::vector<std::string>{std::string(kBase) + "catalog.json", std::string(kBase) + "files/fine.txt"}))
        << unsafe;
    EXPECT_FALSE(std::filesystem::exists(t.file("templates.json")));
  }
}

TEST_F(TemplateLibraryTest, Latin1TemplateIsDecoded) {
  catalog(R"({"packs": [{"title": "P", "blurb": "", "templates": [{"name": "Caf\u00e9", "file": "cafe.txt"}]}]})");
  // The literal is cut after \xE9 because a hex escape takes in all hex digits that follow, so the
  // final "e" would become part of the escape.
  file("cafe.txt",
       "Cr\xE8"
       "me br\xFB"
       "l\xE9"
       "e",
       {{"Content-Type", "text/plain; charset=ISO-8859-1"}});
  ASSERT_TRUE(install_library_pack(app(), "P"));
  EXPECT_EQ(*load_templates(app()), (std::vector<Template>{{"Caf\u00E9", "Cr\u00E8me br\u00FBl\u00E9e"}}));
}

// The base address is read when a call is made, so changing it after the app exists takes effect.
// The same cause has two openings: the catalog fetch reports an unreachable library, the direct
// install an invalid address.
TEST_F(TemplateLibraryTest, NonHttpsBaseIsRefusedBeforeAnyRequest) {
  t.environment.set(std::string(kLibraryBaseVariable), "http://library.test/templates/");
  auto packs = fetch_library_catalog(app());
  ASSERT_FALSE(packs);
  EXPECT_EQ(packs.error(), "Could not reach the template library: only https addresses are allowed");
  EXPECT_EQ(install_library_templates(app(), {{"x", "x.txt"}}).error(),
            "Library address was invalid: only https addresses are allowed");
  EXPECT_TRUE(http.requests.empty());
}

// Catalog names with control characters or over the bound are left out, and the reply says so.
TEST_F(TemplateLibraryTest, HostileNamesAreLeftOutAndNamed) {
  nlohmann::json refs = nlohmann::json::array();
  // The length 8 keeps the zero byte inside the first name. The first three names count as having
  // control characters, including the one with U+2028, a line separator; the fourth is far over
  // the bound of 200. "Referral" at index 4 is the survivor, hence "Body 4" in the store.
  const std::vector<std::string> names = {std::string("nul\0name", 8), "esc\x1b]0;title\x07", "line\u2028break",
                                          std::string(5000, 'n'), "Referral"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    refs.push_back({{"name", names[i]}, {"file", std::to_string(i) + ".txt"}});
    // Files are scripted for the bad names too, so a missing download cannot be the reason they
    // are left out.
    file(std::to_string(i) + ".txt", "Body " + std::to_string(i));
  }
  catalog(nlohmann::json{{"packs", {{{"title", "P"}, {"blurb", ""}, {"templates", refs}}}}}.dump());
  auto reply = install_library_pack(app(), "P");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply,
            "Installed 1 templates from P. Left out 3 templates with control characters in a name, 1 template with a "
            "name over 200 characters.");
  EXPECT_EQ(*load_templates(app()), (std::vector<Template>{{"Referral", "Body 4"}}));
}

// A pack or selection over the count is refused before any template is requested; downloads
// over the size bound together stop the install, and nothing is saved.
TEST_F(TemplateLibraryTest, PacksAreBoundedInCountAndSize) {
  // All 20000 references share one file, so a selection naming just "t.txt" also grows to 20000.
  // The bound applies to the references found, not to the names asked for.
  nlohmann::json many = nlohmann::json::array();
  for (int i = 0; i < 20000; ++i) many.push_back({{"name", "T " + std::to_string(i)}, {"file", "t.txt"}});
  // Seventeen files are well within the count bound, and each has exactly the largest size allowed
  // for one file. It is their sum that passes 16 MiB, so this pack reaches the check on the total.
  nlohmann::json big = nlohmann::json::array();
  for (int i = 0; i < 17; ++i) {
    big.push_back({{"name", "Big " + std::to_string(i)}, {"file", std::to_string(i) + ".txt"}});
    file(std::to_string(i) + ".txt", std::string(kTemplateFileMaxBytes, 'x'));
  }
  catalog(nlohmann::json{{"packs",
                          {{{"title", "Many"}, {"blurb", ""}, {"templates", many}},
                           {{"title", "Big"}, {"blurb", ""}, {"templates", big}}}}}
              .dump());
  file("t.txt", "body");
  EXPECT_EQ(install_library_pack(app(), "Many").error(),
            "Could not install 20000 templates: Brindlex installs at most 100 at a time.");
  EXPECT_EQ(install_library_selection(app(), {"t.txt"}).error(),
            "Could not install 20000 templates: Brindlex installs at most 100 at a time.");
  // One catalog request for each of the two refused calls, and none for t.txt, places the count
  // check before the first download.
  EXPECT_EQ(http.urls(),
            (std::vector<std::string>{std::string(kBase) + "catalog.json", std::string(kBase) + "catalog.json"}));
  EXPECT_EQ(install_library_pack(app(), "Big").error(),
            "Could not install the templates: together they are larger than 16 MiB.");
  EXPECT_FALSE(std::filesystem::exists(t.file("templates.json")));
}

}  // namespace
}  // namespace brindlex::personal_library
