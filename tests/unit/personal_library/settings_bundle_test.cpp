/*
 * Checks the settings bundle, the JSON text that carries a user's library and choices to another
 * computer, on each of its ways out and back. build_settings_bundle makes the text,
 * export_settings writes it to the Downloads folder, show_settings_file reveals the newest export,
 * and copy_settings and paste_settings go through the clipboard. Showing and pasting answer
 * through a callback, the others by return value. The tests also pin that a failure leaves earlier
 * exports, the clipboard and the library files as they were.
 */
#include <gtest/gtest.h>

#include "app_core/atomic_file.h"
#include "app_core/library_files.h"
#include "app_core/settings_store.h"
#include "personal_library/entry_rules.h"
#include "personal_library/settings_bundle.h"
#include "support/fake_clipboard.h"
#include "support/fake_file_reveal.h"
#include "support/test_app.h"
#include "unit/personal_library/library_test_doubles.h"

namespace brindlex::personal_library {
namespace {

using namespace std::chrono;

// Compared byte for byte, so the field order, the two-space indent and the missing final newline
// all count. An unset cleanup mode or active template is written as null, while the provider and
// the engine are written with their defaults.
constexpr std::string_view kEmptyBundle = R"({
  "brindlex_settings_version": 1,
  "templates": [],
  "snippets": [],
  "vocabulary": {
    "words": [],
    "corrections": []
  },
  "cleanup_mode": null,
  "provider": "groq",
  "groq_engine": "accurate",
  "active_template": null
})";

class SettingsBundleTest : public ::testing::Test {
 protected:
  SettingsBundleTest() {
    t.app().services.clipboard = &clipboard;
    t.app().services.file_reveal = &reveal;
  }
  App& app() { return t.app(); }
  std::filesystem::path downloads() { return *t.paths.downloads_folder(); }
  // The folder does not exist until a test calls this, which is what lets other tests check the
  // behaviour without one.
  void make_downloads() { std::filesystem::create_directories(downloads()); }

  testing::TestApp t;
  testing::FakeClipboard clipboard;
  testing::FakeFileReveal reveal;
};

TEST_F(SettingsBundleTest, EmptyStoreGivesTheGoldenBundle) {
  auto text = build_settings_bundle(app());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, kEmptyBundle);
}

TEST_F(SettingsBundleTest, StoredValuesAreExportedAsStored) {
  // Values go straight into the files and the settings store, past the commands that would tidy
  // them, so the bundle meets untidy text.
  ASSERT_TRUE(save_templates(app(), {{"Weekly", "Body\nline"}}));
  ASSERT_TRUE(save_snippets(app(), {{"sig", "Regards"}}));
  ASSERT_TRUE(save_vocabulary(app(), {{"Kubernetes"}, {{"teh", "the"}}}));
  ASSERT_TRUE(set_setting(app(), "cleanup_mode", " Professional "));
  ASSERT_TRUE(set_setting(app(), "active_provider", "OpenAI"));
  ASSERT_TRUE(set_setting(app(), "groq_stt_mode", "FASTEST"));
  ASSERT_TRUE(set_setting(app(), "active_template", "  Ghost  "));
  ASSERT_TRUE(set_setting(app(), "openai_api_key", "sk-secret-value"));
  ASSERT_TRUE(set_setting(app(), "windows_hotkey_spec", "Ctrl+Alt+K"));
  auto bundle = collect_settings_bundle(app());
  ASSERT_TRUE(bundle) << bundle.error();
  // Only the cleanup mode keeps its blanks and capitals. The provider and the engine come out in
  // lower case ("OpenAI" as "openai"), and the active template is trimmed.
  EXPECT_EQ(bundle->cleanup_mode, " Professional ");
  EXPECT_EQ(bundle->provider, "openai");
  EXPECT_EQ(bundle->groq_engine, "fastest");
  EXPECT_EQ(bundle->active_template, "Ghost");
  auto text = build_settings_bundle(app());
  ASSERT_TRUE(text);
  // API keys and hotkeys are stored beside the exported settings but must stay out of the bundle.
  // Searching for the start of the key would also catch a shortened one.
  EXPECT_EQ(text->find("sk-secret"), std::string::npos);
  EXPECT_EQ(text->find("Ctrl+Alt+K"), std::string::npos);
  // The line break in the body must appear in the JSON as a backslash and an n, not as a raw line
  // feed.
  EXPECT_NE(text->find("\"body\": \"Body\\nline\""), std::string::npos);
}

TEST_F(SettingsBundleTest, AnUnreadableActiveTemplateEndsTheBuildWithTheStoresMessage) {
  t.credentials.fail_with("the keyring is locked");
  auto text = build_settings_bundle(app());
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("the keyring is locked"), std::string::npos) << text.error();
  auto copied = copy_settings(app());
  ASSERT_FALSE(copied);
  // The bundle is built before the clipboard is touched, so a failed build leaves the clipboard
  // alone.
  EXPECT_FALSE(clipboard.content.has_value());
}

struct NameCase {
  std::int64_t unix_ms;
  std::string name;
};

TEST(ExportFileName, UsesTheUtcDateOrExport) {
  // The date changes exactly at midnight UTC: 86,399,999 ms is still 1 January 1970 and 86,400,000
  // ms is the 2nd. A leap day is covered as well, and a time before 1970, even by 1 ms, gives the
  // name without a date.
  const std::vector<NameCase> cases = {
      {0, "Brindlex-Settings-1970-01-01.json"},
      {86'399'999, "Brindlex-Settings-1970-01-01.json"},
      {86'400'000, "Brindlex-Settings-1970-01-02.json"},
      {951'782'400'000, "Brindlex-Settings-2000-02-29.json"},
      {1'772'668'800'000, "Brindlex-Settings-2026-03-05.json"},
      {4'102'444'799'999, "Brindlex-Settings-2099-12-31.json"},
      {-1, "Brindlex-Settings-export.json"},
      {-86'400'000'000, "Brindlex-Settings-export.json"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(export_file_name(system_clock::time_point(milliseconds(c.unix_ms))), c.name) << c.unix_ms;
}

TEST_F(SettingsBundleTest, ExportWritesTheDatedFileAndReplacesTheSameDaysExport) {
  make_downloads();
  // One hour past midnight UTC on 5 March 2026, the date expected in the file name.
  t.clock.set_unix_seconds(1'772'668'800 + 3600);
  auto path = export_settings(app());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (downloads() / "Brindlex-Settings-2026-03-05.json").string());
  EXPECT_EQ(testing::read_file(*path), kEmptyBundle);
  ASSERT_TRUE(save_snippets(app(), {{"sig", "Regards"}}));
  ASSERT_TRUE(export_settings(app()));
  EXPECT_NE(testing::read_file(*path).find("Regards"), std::string::npos);
  // Counts the entries of the folder: a single one means that the second export replaced the first
  // and left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads()), std::filesystem::directory_iterator()), 1);
}

TEST_F(SettingsBundleTest, ExportBeforeNineteenSeventyIsNamedExport) {
  make_downloads();
  t.clock.set_unix_seconds(-5);
  auto path = export_settings(app());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(std::filesystem::path(*path).filename(), "Brindlex-Settings-export.json");
}

TEST_F(SettingsBundleTest, AFailedExportLeavesTheEarlierExportWhole) {
  make_downloads();
  ASSERT_TRUE(save_snippets(app(), {{"sig", "Regards"}}));
  auto first = export_settings(app());
  ASSERT_TRUE(first);
  const std::string before = testing::read_file(*first);
  ASSERT_TRUE(save_snippets(app(), {{"sig", "Changed"}}));
  // Makes the write break off after 20 bytes. It is switched on after the snippets are saved, so
  // it strikes the export alone, and switched off before the first ASSERT, which could leave the
  // test with the failure still active.
  set_atomic_write_failure_after_bytes(20);
  auto second = export_settings(app());
  set_atomic_write_failure_after_bytes(-1);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with("Could not save the settings file: ")) << second.error();
  EXPECT_EQ(testing::read_file(*first), before);
  // The broken export must not leave a partial file beside the good one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads()), std::filesystem::directory_iterator()), 1);
}

TEST_F(SettingsBundleTest, SettingsAnImportCouldNotReadBackAreNeitherExportedNorCopied) {
  make_downloads();
  // The body alone is as large as an import may read, so the names and brackets around it push the
  // bundle over the limit.
  ASSERT_TRUE(save_templates(app(), {{"Huge", std::string(kImportMaxBytes, 'x')}}));
  clipboard.content = "before";
  const std::string refusal =
      "Your settings come to more than 16 MiB, more than an import reads back: remove large "
      "templates or snippets first.";
  auto exported = export_settings(app());
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), refusal);
  // The size is checked before anything is written, so not even an empty file appears.
  EXPECT_TRUE(std::filesystem::is_empty(downloads()));
  auto copied = copy_settings(app());
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), refusal);
  EXPECT_EQ(clipboard.content, "before");
}

TEST_F(SettingsBundleTest, ExportDoesNotCreateAMissingDownloadsFolder) {
  // make_downloads() is not called here, so the folder is missing and the write has to fail.
  auto path = export_settings(app());
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("Could not save the settings file: ")) << path.error();
  EXPECT_FALSE(std::filesystem::exists(downloads()));
}

// Paths whose data folder works but which knows no Downloads folder.
class NoDownloadsPaths : public platform::Paths {
 public:
  explicit NoDownloadsPaths(platform::Paths& real) : real_(real) {}
  // Passed on to the real paths, so that the bundle can still be built and the Downloads folder is
  // the one thing that fails.
  Result<std::filesystem::path> data_folder() override { return real_.data_folder(); }
  Result<std::filesystem::path> downloads_folder() override { return fail("no download folder"); }

 private:
  platform::Paths& real_;
};

TEST_F(SettingsBundleTest, NoDownloadsFolderIsReported) {
  NoDownloadsPaths paths(t.paths);
  app().services.paths = &paths;
  EXPECT_EQ(export_settings(app()).error(), "Could not locate the Downloads folder: unknown path");
  Status shown;
  show_settings_file(app(), [&](Status s) { shown = s; });
  EXPECT_EQ(shown.error(), "Could not locate the Downloads folder: unknown path");
  // paths is local to this test and dies before the fixture, so the app must get its own paths
  // back first.
  app().services.paths = &t.paths;
}

TEST_F(SettingsBundleTest, LoaderFailuresPassThrough) {
  // Valid JSON of the wrong type: the file exists but holds no list, and that counts as an error,
  // not as an empty library.
  testing::write_file(t.file("snippets.json"), "null");
  auto text = build_settings_bundle(app());
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("Could not read snippets: invalid type: null")) << text.error();
}

TEST(SettingsExportName, CandidatesAreJudgedByNameOnly) {
  struct Case {
    std::string name;
    bool candidate;
  };
  // Upper and lower case matter in both the prefix and the extension, and .json must come last.
  // What stands between the two is free and may be missing.
  const std::vector<Case> cases = {
      {"Brindlex-Settings-2026-01-02.json", true},
      {"Brindlex-Settings-old.json", true},
      {"Brindlex-Settings.json", true},
      {"brindlex-settings-2026-01-02.json", false},
      {"Brindlex-Settings-2026.JSON", false},
      {"Brindlex-Settings-2026.json.bak", false},
      {"Brindlex-Setting.json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_settings_export_name(c.name), c.candidate) << c.name;
}

TEST_F(SettingsBundleTest, ShowPicksTheNewestCandidateAndHandsItToTheFileManager) {
  make_downloads();
  // One clock reading serves all files, so their ages differ by exactly the seconds given.
  const auto base = std::filesystem::file_time_type::clock::now();
  auto make = [&](const std::string& name, int age_seconds, bool folder = false) {
    const auto p = downloads() / name;
    if (folder) {
      std::filesystem::create_directory(p);
    } else {
      testing::write_file(p, "{}");
    }
    // Set after the file is written, because writing it would set the time to now.
    std::filesystem::last_write_time(p, base - std::chrono::seconds(age_seconds));
  };
  make("Brindlex-Settings-2026-01-01.json", 300);
  make("Brindlex-Settings-old.json", 200);
  make("brindlex-settings-newest.json", 1);
  make("Brindlex-Settings-NEWEST.JSON", 1);
  // The two youngest entries fail on letter case, which leaves ages of 300, 200 and 100 seconds.
  // The folder, at 100, is the newest and must win, since candidates are judged by name and not by
  // type.
  make("Brindlex-Settings-folder.json", 100, /*folder=*/true);
  // Starts as a failure, so the test cannot pass if the callback is never called.
  Status shown = fail("not answered");
  show_settings_file(app(), [&](Status s) { shown = s; });
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_EQ(reveal.revealed.size(), 1u);
  EXPECT_EQ(reveal.revealed[0], downloads() / "Brindlex-Settings-folder.json");
}

TEST_F(SettingsBundleTest, ShowWithoutAnExportAsksForOne) {
  // A missing folder and an empty one must give the same advice.
  for (bool folder_exists : {false, true}) {
    if (folder_exists) make_downloads();
    Status shown;
    show_settings_file(app(), [&](Status s) { shown = s; });
    EXPECT_EQ(shown.error(), "Export your settings first, then this will show you the file.");
  }
  EXPECT_TRUE(reveal.revealed.empty());
}

TEST_F(SettingsBundleTest, ShowReportsTheFileManagersError) {
  make_downloads();
  testing::write_file(downloads() / "Brindlex-Settings.json", "{}");
  reveal.failure = "no file manager";
  Status shown;
  show_settings_file(app(), [&](Status s) { shown = s; });
  EXPECT_EQ(shown.error(), "Could not open the folder: no file manager");
}

TEST_F(SettingsBundleTest, CopyPutsTheBundleOnTheClipboard) {
  auto reply = copy_settings(app());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply,
            "Settings copied. Paste them into an email or message to yourself, then press \"Paste settings\" on the "
            "other computer.");
  EXPECT_EQ(clipboard.content, kEmptyBundle);
  // With the clipboard refusing writes, its message is passed on behind the command's own prefix.
  clipboard.write_failure = "clipboard unavailable";
  EXPECT_EQ(copy_settings(app()).error(), "Could not copy your settings: clipboard unavailable");
}

struct PasteCase {
  std::string label;
  std::optional<std::string> content;  // none: no text on the clipboard
  std::string reply;
};

TEST_F(SettingsBundleTest, PasteOfNonBundlesGivesItsMessageAndChangesNothing) {
  const std::string nothing = "There is nothing copied to paste. Copy your settings on the other computer first.";
  const std::string not_bundle =
      "What you copied does not look like Brindlex settings. Copy them again on the other computer.";
  const std::string not_file = "This is not an Brindlex settings file.";
  const std::string newer = "This settings file was made by a newer Brindlex. Update this app, then import again.";
  std::string deep;
  // Opens 200 objects one inside another and closes none; placed in an unknown field, they must
  // still give an ordinary refusal.
  for (int i = 0; i < 200; ++i) deep += "{\"a\":";
  // The replies fall into two groups. Text whose first character after blanks is not a brace gets
  // not_bundle, even an array that holds a bundle's parts in order. Text that starts with a brace
  // is judged as a settings file: version 2 and version 0 both get the newer message, while a
  // version given as text, a wrong type, a repeated field or trailing text gets not_file.
  const std::vector<PasteCase> cases = {
      {"no text", std::nullopt, nothing},
      {"empty", "", not_bundle},
      {"blank", " \n\t\u00A0", not_bundle},
      {"array", "[1]", not_bundle},
      {"array bundle", "[1, [], [], {\"words\": [], \"corrections\": []}]", not_bundle},
      {"plain words", "hello", not_bundle},
      {"brace after blank lines", "\n\n  {not json", not_file},
      {"version 2", "{\"brindlex_settings_version\": 2, \"snippets\": [[\"a\", \"b\"]]}", newer},
      {"version 0", "{\"brindlex_settings_version\": 0}", newer},
      {"version as text", "{\"brindlex_settings_version\": \"1\"}", not_file},
      {"wrong field type", "{\"brindlex_settings_version\": 1, \"cleanup_mode\": 5}", not_file},
      {"list as null", "{\"brindlex_settings_version\": 1, \"templates\": null}", not_file},
      {"duplicate field", "{\"brindlex_settings_version\": 1, \"brindlex_settings_version\": 1}", not_file},
      {"trailing text", "{\"brindlex_settings_version\": 1} x", not_file},
      {"nested too deep", "{\"brindlex_settings_version\": 1, \"x\": " + deep, not_file},
  };
  for (const auto& c : cases) {
    clipboard.content = c.content;
    // Starts as a success, so the check below fails if the callback is never called.
    Result<std::string> reply = std::string("not answered");
    paste_settings(app(), [&](Result<std::string> r) { reply = r; });
    ASSERT_FALSE(reply) << c.label;
    EXPECT_EQ(reply.error(), c.reply) << c.label;
  }
  // A clipboard that cannot be read gives the same reply as one without text; its own error is not
  // shown.
  clipboard.read_failure = "the clipboard could not be opened";
  Result<std::string> reply;
  paste_settings(app(), [&](Result<std::string> r) { reply = r; });
  EXPECT_EQ(reply.error(), nothing);
  // The cases all ran on one app, so this single check shows that none of them created a library
  // file.
  for (const char* file : {"templates.json", "snippets.json", "vocabulary.json"})
    EXPECT_FALSE(std::filesystem::exists(t.file(file))) << file;
  EXPECT_FALSE(get_setting(app(), "cleanup_mode")->has_value());
}

TEST_F(SettingsBundleTest, PasteHandsTheWholeTextToTheImport) {
  // The blank lines before the brace are allowed, because pasted text often carries them.
  clipboard.content =
      "\n  {\"brindlex_settings_version\": 1, \"snippets\": [{\"trigger\": \"sig\", \"expansion\": \"R\"}]}";
  Result<std::string> reply;
  paste_settings(app(), [&](Result<std::string> r) { reply = r; });
  ASSERT_TRUE(reply) << reply.error();
  // The counts use plural words even for one, so "1 snippets" is the expected text.
  EXPECT_EQ(*reply, "Imported 0 templates, 1 snippets, 0 vocabulary words, 0 corrections.");
  EXPECT_EQ(*get_snippets(app()), (std::vector<records::Snippet>{{"sig", "R"}}));
}

}  // namespace
}  // namespace brindlex::personal_library
