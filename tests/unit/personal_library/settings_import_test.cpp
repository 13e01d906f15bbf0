/*
 * Checks how a settings bundle is merged into the stored library, on two levels. The first tests
 * pass plain vectors and strings to the merge helpers and mode filters; the ImportTest cases send
 * JSON text through import_settings, then read back the files, the settings and the reply.
 * Together they pin one order of work: size of the text, parse and version, reading of the library
 * files, merging, size of the result, saving of templates, then snippets, then vocabulary, and
 * last the preferences. A failure before the first save leaves everything as it was, while a later
 * one leaves the earlier saves in place.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_core/library_files.h"
#include "app_core/settings_store.h"
#include "personal_library/settings_import.h"
#include "support/test_app.h"

namespace brindlex::personal_library {
namespace {

using records::Correction;
using records::Snippet;
using records::Template;

// Incoming names are trimmed and compared without case, but a stored name is compared with its
// spaces kept, so "padded" misses " padded " and is appended. The result counts entries taken, not
// rows changed: one update, one append, one replacement of that append and one more append give 4,
// although the list grows by just two. The two entries with a blank name or body are skipped
// without being counted or put in left_out.
TEST(MergeTemplates, TrimmedNamesKeepTheStoredNameAndCountEveryTakenEntry) {
  std::vector<Template> stored = {{"Weekly Report", "old"}, {" padded ", "p"}};
  const std::vector<Template> incoming = {
      {"  weekly report ", " new body "},  // updates, stored name stays
      {"Fresh", "first"},                  // appended
      {"FRESH", "second"},                 // replaces the body appended just before
      {"Blank body", "   "},               // skipped
      {"   ", "no name"},                  // skipped
      {"padded", "x"},                     // stored name is not trimmed: no match, appended
  };
  LeftOut left_out;
  EXPECT_EQ(merge_templates(stored, incoming, left_out), 4u);
  EXPECT_TRUE(left_out.empty());
  EXPECT_EQ(stored, (std::vector<Template>{
                        {"Weekly Report", "new body"}, {" padded ", "p"}, {"Fresh", "second"}, {"padded", "x"}}));
}

// Unlike template names, a stored trigger is trimmed for the comparison too, so "  My Sig "
// matches "MY SIG" and still keeps its stored spelling. The first "addr" has a blank expansion and
// is skipped, which leaves the second to be appended: 2 taken.
TEST(MergeSnippets, MatchesTrimmedLowercasedTriggersOnBothSides) {
  std::vector<Snippet> stored = {{"  My Sig ", "old"}};
  LeftOut left_out;
  EXPECT_EQ(merge_snippets(stored, {{"MY SIG", " new "}, {"addr", " "}, {"addr", "1 Main St"}}, left_out), 2u);
  EXPECT_EQ(stored, (std::vector<Snippet>{{"  My Sig ", "new"}, {"addr", "1 Main St"}}));
}

// A word already held is counted but not added again, and the first spelling wins: " github "
// leaves "GitHub" alone, and "KUBERNETES" matches the "Kubernetes" appended just before it. With
// the blank skipped that makes 3. A correction is matched on its from text, which keeps the stored
// spelling, while its to text is replaced by the trimmed new one.
TEST(MergeVocabulary, WordsAreCountedEvenWhenAlreadyStored) {
  std::vector<std::string> words = {"GitHub"};
  LeftOut left_out;
  EXPECT_EQ(merge_words(words, {" github ", "Kubernetes", "KUBERNETES", "  "}, left_out), 3u);
  EXPECT_EQ(words, (std::vector<std::string>{"GitHub", "Kubernetes"}));
  std::vector<Correction> corrections = {{"Teh", "the"}};
  EXPECT_EQ(merge_corrections(corrections, {{" TEH ", " The "}, {"x", ""}, {"recieve", "receive"}}, left_out), 2u);
  EXPECT_EQ(corrections, (std::vector<Correction>{{"Teh", "The"}, {"recieve", "receive"}}));
}

TEST(ModeFilters, NormaliseAndKeepOnlyValidWords) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> cleanup, provider, engine;
  };
  // Each input goes through all three filters, so a row also proves that a word valid for one
  // field is refused by the other two. "casual" passes none of them, and an empty or absent value
  // comes out as nullopt.
  const std::vector<Case> cases = {
      {" Professional ", "professional", std::nullopt, std::nullopt},
      {"OpenAI", std::nullopt, "openai", std::nullopt},
      {"GROQ", std::nullopt, "groq", std::nullopt},
      {"Fastest", std::nullopt, std::nullopt, "fastest"},
      {"casual", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_valid_cleanup_mode(c.in), c.cleanup);
    EXPECT_EQ(keep_valid_provider(c.in), c.provider);
    EXPECT_EQ(keep_valid_groq_engine(c.in), c.engine);
  }
}

// The numbers stand in the order templates, snippets, words, corrections, and the last member
// holds the entries left out. The noun does not change with the count, so 1 still reads "1
// templates".
TEST(ImportReply, UsesPluralFormsForEveryCount) {
  EXPECT_EQ(import_reply({1, 0, 1, 2, {}}), "Imported 1 templates, 0 snippets, 1 vocabulary words, 2 corrections.");
}

// googletest builds a new fixture for each TEST_F, so every test starts with its own TestApp and
// no state carries over from the one before.
class ImportTest : public ::testing::Test {
 protected:
  App& app() { return t.app(); }
  // The outer dereference takes the result of the read and needs it to have succeeded; the inner
  // optional is returned as it is, so nullopt means the setting is not stored.
  std::optional<std::string> setting(std::string_view key) { return *get_setting(app(), key); }
  // Joins the raw text of the three library files, so one comparison shows whether any byte of
  // them changed.
  std::string files() {
    return testing::read_file(t.file("templates.json")) + "|" + testing::read_file(t.file("snippets.json")) + "|" +
           testing::read_file(t.file("vocabulary.json"));
  }
  testing::TestApp t;
};

// Shared bundle that mixes the cases on purpose: a snippet given as an array and one as an object,
// two templates that differ in case, a blank expansion, modes needing trimming or lowercasing, and
// one engine that is not valid. Several tests rely on its counts, so a change here means changing
// their expected replies and sizes.
constexpr std::string_view kBundle = R"({
  "brindlex_settings_version": 1,
  "templates": [{"name": " weekly ", "body": "new"}, {"name": "Meeting", "body": "m1"}, {"name": "MEETING", "body": "m2"}],
  "snippets": [["sig", "Regards"], {"trigger": "empty", "expansion": " "}],
  "vocabulary": {"words": ["GitHub", "kubernetes"], "corrections": [{"from": "teh", "to": "the"}]},
  "cleanup_mode": " Professional ",
  "provider": "OpenAI",
  "groq_engine": "turbo",
  "active_template": "  meeting "
})";

// All three templates are taken although two of them share a name: "weekly" updates "Weekly",
// "Meeting" is appended and "MEETING" then replaces its body with m2. The blank snippet is
// skipped, which leaves 1, and "GitHub" counts as a word though "github" is already stored. The
// bundle's provider and groq_engine fields are kept under the keys active_provider and
// groq_stt_mode.
TEST_F(ImportTest, MergesCountsAndAppliesValidModes) {
  ASSERT_TRUE(save_templates(app(), {{"Weekly", "old"}}));
  ASSERT_TRUE(save_vocabulary(app(), {{"github"}, {}}));
  ASSERT_TRUE(set_setting(app(), "groq_stt_mode", "fastest"));
  auto reply = import_settings(app(), std::string(kBundle));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Imported 3 templates, 1 snippets, 2 vocabulary words, 1 corrections.");
  EXPECT_EQ(*load_templates(app()), (std::vector<Template>{{"Weekly", "new"}, {"Meeting", "m2"}}));
  EXPECT_EQ(*get_snippets(app()), (std::vector<Snippet>{{"sig", "Regards"}}));
  EXPECT_EQ(get_vocabulary(app())->words, (std::vector<std::string>{"github", "kubernetes"}));
  EXPECT_EQ(setting("cleanup_mode"), "professional");
  EXPECT_EQ(setting("active_provider"), "openai");
  EXPECT_EQ(setting("groq_stt_mode"), "fastest");    // "turbo" is not valid: unchanged
  EXPECT_EQ(setting("active_template"), "meeting");  // the bundle's trimmed text, not the stored name
}

// The first import appends to an empty library and the second finds each entry there and updates
// it in place. The replies agree because the counts are of entries taken, not of entries that were
// new.
TEST_F(ImportTest, ImportingTwiceGivesTheSameFilesAndReply) {
  auto first = import_settings(app(), std::string(kBundle));
  ASSERT_TRUE(first) << first.error();
  const std::string after_first = files();
  auto second = import_settings(app(), std::string(kBundle));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(files(), after_first);
}

// Lists that are absent count as empty, and the import still saves all three files, so they exist
// afterwards even though none existed before.
TEST_F(ImportTest, VersionOnlyRewritesTheFilesWithZeroCounts) {
  auto reply = import_settings(app(), R"({"brindlex_settings_version": 1})");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Imported 0 templates, 0 snippets, 0 vocabulary words, 0 corrections.");
  EXPECT_EQ(testing::read_file(t.file("templates.json")), "[]");
  EXPECT_EQ(testing::read_file(t.file("snippets.json")), "[]");
  EXPECT_TRUE(std::filesystem::exists(t.file("vocabulary.json")));
}

// The bundle may also be a JSON array with its fields by position. The version comes first and the
// fields after it may be left off.
TEST_F(ImportTest, ArrayFormWithTheVersionOnlyIsRead) {
  auto reply = import_settings(app(), "[1]");
  ASSERT_TRUE(reply) << reply.error();
}

TEST_F(ImportTest, ActiveTemplateNamingNoTemplateLeavesTheSetting) {
  ASSERT_TRUE(set_setting(app(), "active_template", "Kept"));
  // Each value is pasted in as raw JSON, which is why the strings carry their own quotes and null
  // does not. An unknown name, a null and a blank are all ignored, and the import itself still
  // succeeds.
  for (std::string value : {"\"Nowhere\"", "null", "\"   \""}) {
    auto reply = import_settings(app(), R"({"brindlex_settings_version": 1, "active_template": )" + value + "}");
    ASSERT_TRUE(reply) << value << ": " << reply.error();
    EXPECT_EQ(setting("active_template"), "Kept") << value;
  }
}

struct BadBundle {
  std::string label;
  std::string content;
  std::string reply;
};

TEST_F(ImportTest, UnreadableOrNewerBundlesChangeNothing) {
  const std::string not_file = "This is not an Brindlex settings file.";
  const std::string newer = "This settings file was made by a newer Brindlex. Update this app, then import again.";
  // The version must be a JSON integer that fits the accepted range: 1.0 is refused though it
  // equals 1, and 4294967296, one more than 32 unsigned bits can hold, counts as unreadable, not
  // as newer. A readable version above 1 gets the other reply, even when the rest of the bundle is
  // well formed.
  const std::vector<BadBundle> cases = {
      {"not json", "hello", not_file},
      {"empty object", "{}", not_file},
      {"version as float", R"({"brindlex_settings_version": 1.0})", not_file},
      {"negative version", R"({"brindlex_settings_version": -1})", not_file},
      {"huge version", R"({"brindlex_settings_version": 4294967296})", not_file},
      {"byte-order mark", "\xEF\xBB\xBF{\"brindlex_settings_version\": 1}", not_file},
      {"snippet missing expansion", R"({"brindlex_settings_version": 1, "snippets": [{"trigger": "x"}]})", not_file},
      {"vocabulary without corrections", R"({"brindlex_settings_version": 1, "vocabulary": {"words": []}})", not_file},
      {"two values", R"({"brindlex_settings_version": 1}{})", not_file},
      {"version 2", R"({"brindlex_settings_version": 2, "templates": [{"name": "a", "body": "b"}]})", newer},
      {"version 7", R"({"brindlex_settings_version": 7})", newer},
  };
  // Only templates.json exists before the loop, so the checks after it cover both kinds of change:
  // an existing file being rewritten and an absent one being created.
  ASSERT_TRUE(save_templates(app(), {{"Mine", "body"}}));
  const std::string before = testing::read_file(t.file("templates.json"));
  for (const auto& c : cases) {
    auto reply = import_settings(app(), c.content);
    ASSERT_FALSE(reply) << c.label;
    EXPECT_EQ(reply.error(), c.reply) << c.label;
  }
  EXPECT_EQ(testing::read_file(t.file("templates.json")), before);
  EXPECT_FALSE(std::filesystem::exists(t.file("snippets.json")));
  EXPECT_FALSE(std::filesystem::exists(t.file("vocabulary.json")));
}

// Every file is read before any is written: one that can't be read changes nothing at all.
TEST_F(ImportTest, AnUnreadableLibraryFileChangesNothing) {
  struct Case {
    std::string file;
    std::string content;
    std::string reply_start;
  };
  // A vocabulary file that exists but is empty is an error, unlike one that is absent, and so is
  // valid JSON of the wrong shape such as "[]".
  const std::vector<Case> cases = {
      {"templates.json", "{", "Could not read templates: "},
      {"snippets.json", "{", "Could not read snippets: "},
      {"vocabulary.json", "", "Could not read vocabulary: "},
      {"vocabulary.json", "[]", "Could not read vocabulary: "},
  };
  for (const auto& c : cases) {
    // Each case needs an app of its own, since the file broken by one case would make the next
    // fail for the wrong reason.
    testing::TestApp fresh;
    App& app = fresh.app();
    ASSERT_TRUE(save_templates(app, {{"Weekly", "old"}}));
    ASSERT_TRUE(save_snippets(app, {{"brb", "be right back"}}));
    ASSERT_TRUE(save_vocabulary(app, {{"github"}, {}}));
    testing::write_file(fresh.file(c.file), c.content);
    const auto read_all = [&] {
      return testing::read_file(fresh.file("templates.json")) + "|" + testing::read_file(fresh.file("snippets.json")) +
             "|" + testing::read_file(fresh.file("vocabulary.json"));
    };
    // Taken after the broken text is written, so the comparison also proves that the damaged file
    // is not replaced by a fresh one.
    const std::string before = read_all();
    auto reply = import_settings(app, std::string(kBundle));
    ASSERT_FALSE(reply) << c.file;
    EXPECT_TRUE(reply.error().starts_with(c.reply_start)) << c.file << ": " << reply.error();
    EXPECT_EQ(read_all(), before) << c.file;
    for (const char* key : {"cleanup_mode", "active_provider", "active_template"}) {
      EXPECT_FALSE(get_setting(app, key)->has_value()) << c.file << ": " << key;
    }
  }
}

// A save that fails after another succeeded says what was imported and what was not; the
// preferences wait for a whole import.
TEST_F(ImportTest, ASaveFailingHalfWaySaysWhatWasImported) {
  struct Case {
    std::string file;
    std::string reply;
    bool snippets_merged;
  };
  // Saves run in the order templates, snippets, vocabulary and stop at the first failure, so the
  // reply depends on which file is blocked. With snippets.json blocked just the templates are in;
  // with vocabulary.json blocked the snippets are in as well.
  const std::vector<Case> cases = {
      {"snippets.json",
       "Could not save snippets: No such file or directory. The templates were imported; the snippets, vocabulary "
       "and preferences were not.",
       false},
      {"vocabulary.json",
       "Could not save vocabulary: No such file or directory. The templates and snippets were imported; the "
       "vocabulary and preferences were not.",
       true},
  };
  for (const auto& c : cases) {
    testing::TestApp fresh;
    App& app = fresh.app();
    // A link into a folder that does not exist: it reads as no file, and a save through it fails.
    std::filesystem::create_directories(fresh.data_folder());
    std::filesystem::create_symlink(fresh.temp / "gone" / c.file, fresh.file(c.file));
    auto reply = import_settings(app, std::string(kBundle));
    ASSERT_FALSE(reply) << c.file;
    EXPECT_EQ(reply.error(), c.reply);
    // Two, not three, because "Meeting" and "MEETING" merge into one template.
    EXPECT_EQ(load_templates(app)->size(), 2u) << c.file;
    EXPECT_EQ(get_snippets(app)->size(), c.snippets_merged ? 1u : 0u) << c.file;
    EXPECT_TRUE(get_vocabulary(app)->words.empty()) << c.file;
    EXPECT_FALSE(get_setting(app, "cleanup_mode")->has_value()) << c.file;
  }
}

// A mode choice the store refuses is named in the reply with why; one the store already holds is
// not written again, so it is no refusal.
TEST_F(ImportTest, AModeThatCannotBeStoredIsNamedInTheReply) {
  // Stored while writes still work, so the bundle's "fastest" equals the held value and the engine
  // is missing from the list of refused choices.
  ASSERT_TRUE(set_setting(app(), "groq_stt_mode", "fastest"));
  t.credentials.fail_writes_with("the keyring is locked", platform::CredentialFailureKind::locked);
  auto reply = import_settings(app(), R"({"brindlex_settings_version": 1, "templates": [{"name": "a", "body": "b"}],
      "cleanup_mode": "polished", "provider": "openai", "groq_engine": "fastest", "active_template": "A"})");
  // Refused preferences do not turn the import into an error: the library files are saved by then,
  // so the reply is a success with a sentence added. "A" gets as far as a refused write because it
  // matches the template "a" from this same bundle.
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply,
            "Imported 1 templates, 0 snippets, 0 vocabulary words, 0 corrections. The cleanup mode, the provider and "
            "the active template were not imported: the keyring is locked.");
  EXPECT_EQ(load_templates(app())->size(), 1u);
  EXPECT_EQ(setting("cleanup_mode"), std::nullopt);

  // The failure stays in force until it is cleared, so it is lifted to store "polished" and set
  // again. The second import then asks for the value already held and has nothing to write.
  t.credentials.fail_writes_with(std::nullopt);
  ASSERT_TRUE(set_setting(app(), "cleanup_mode", "polished"));
  t.credentials.fail_writes_with("the keyring is locked", platform::CredentialFailureKind::locked);
  reply = import_settings(app(), R"({"brindlex_settings_version": 1, "cleanup_mode": "polished"})");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Imported 0 templates, 0 snippets, 0 vocabulary words, 0 corrections.");
}

// Names with control characters or over the bound, and texts with NUL or over the bound, are
// left out of every list, and the reply says so; the rest is imported.
TEST_F(ImportTest, HostileEntriesAreLeftOutAndNamed) {
  // The explicit length of 8 keeps the NUL inside the string; a plain literal would end at it. The
  // line and paragraph separators U+2028 and U+2029, DEL and U+0085 count as control characters in
  // names, whereas a body may hold newlines and tabs. A correction's to text follows the name
  // rule, so U+2029 there drops the whole correction.
  nlohmann::json bundle = {
      {"brindlex_settings_version", 1},
      {"templates",
       {{{"name", std::string("nul\0name", 8)}, {"body", "b"}},
        {{"name", "esc\x1b[2Jname"}, {"body", "b"}},
        {{"name", "line\u2028separator"}, {"body", "b"}},
        {{"name", std::string(5000, 'n')}, {"body", "b"}},
        {{"name", "Kept"}, {"body", "Dear you,\n\tthanks"}},
        {{"name", "Big"}, {"body", std::string(kTextMaxBytes + 1, 'x')}}}},
      {"snippets", {{{"trigger", "bell\x07"}, {"expansion", "x"}}, {{"trigger", "sig"}, {"expansion", "Regards"}}}},
      {"vocabulary",
       {{"words", {std::string("nul\0word", 8), "del\x7f", "c1\u0085c1", "GitHub"}},
        {"corrections", {{{"from", "teh"}, {"to", "the\u2029end"}}}}}},
  };
  auto reply = import_settings(app(), bundle.dump());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply,
            "Imported 1 templates, 1 snippets, 1 vocabulary words, 0 corrections. Left out 3 templates with control "
            "characters in a name, 1 template with a name over 200 characters, 1 template with a text over 1 MiB, 1 "
            "snippet with control characters in a name, 3 vocabulary words with control characters in a name, 1 "
            "correction with control characters in a name.");
  EXPECT_EQ(*load_templates(app()), (std::vector<Template>{{"Kept", "Dear you,\n\tthanks"}}));
  EXPECT_EQ(*get_snippets(app()), (std::vector<Snippet>{{"sig", "Regards"}}));
  EXPECT_EQ(get_vocabulary(app())->words, std::vector<std::string>{"GitHub"});
  EXPECT_TRUE(get_vocabulary(app())->corrections.empty());
}

// An import that would make a file larger than its reader takes is refused before anything is
// written; a settings text over its bound is refused before it is read.
TEST_F(ImportTest, AnImportTheFilesCouldNotHoldChangesNothing) {
  // templates.json a little under its bound, and a bundle that would take it over.
  const std::string body(kTextMaxBytes - 64, 'b');
  std::vector<Template> stored;
  // The shift turns bytes into MiB: 64 - 4 gives 60 bodies of just under 1 MiB each, which fits.
  // The bundle adds 8 more, about 68 MiB in all, which is over the file's bound while the bundle
  // itself stays below the 16 MiB allowed for an import.
  for (std::size_t i = 0; i < (kLibraryFileMaxBytes >> 20) - 4; ++i)
    stored.push_back({"stored " + std::to_string(i), body});
  ASSERT_TRUE(save_templates(app(), stored));
  ASSERT_TRUE(save_snippets(app(), {{"brb", "be right back"}}));
  nlohmann::json incoming = nlohmann::json::array();
  for (int i = 0; i < 8; ++i) incoming.push_back({{"name", "new " + std::to_string(i)}, {"body", body}});
  const std::string bundle = nlohmann::json{{"brindlex_settings_version", 1},
                                            {"templates", incoming},
                                            {"cleanup_mode", "polished"},
                                            {"snippets", {{{"trigger", "sig"}, {"expansion", "Regards"}}}}}
                                 .dump();
  ASSERT_LT(bundle.size(), kImportMaxBytes);
  const std::string before = files();
  auto reply = import_settings(app(), bundle);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Could not save templates: the file would be larger than 64 MiB. Nothing was imported.");
  EXPECT_EQ(files(), before);
  EXPECT_EQ(setting("cleanup_mode"), std::nullopt);
  EXPECT_EQ(load_templates(app())->size(), stored.size());
  // A save of its own (an add) is held to the same bound.
  std::vector<Template> grown = stored;
  for (int i = 0; i < 8; ++i) grown.push_back({"added " + std::to_string(i), body});
  EXPECT_EQ(save_templates(app(), grown).error(), "Could not save templates: the file would be larger than 64 MiB");
  EXPECT_EQ(files(), before);

  // The filler alone is as long as the import bound, so the JSON around it takes the text over.
  // The body also breaks the 1 MiB text bound, but the reply is about the whole file because that
  // check comes first.
  std::string huge = R"({"brindlex_settings_version": 1, "templates": [{"name": "big", "body": ")";
  huge.append(kImportMaxBytes, 'x');
  huge += R"("}]})";
  reply = import_settings(app(), huge);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "This settings file is larger than 16 MiB.");
  EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace brindlex::personal_library
