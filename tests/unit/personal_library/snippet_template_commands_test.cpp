/*
 * Exercises the commands that save, delete and copy single snippets and templates, running them
 * against real files in a TestApp and a fake clipboard. Arguments are checked first, then the list
 * is loaded, changed and saved whole, or for a copy, searched and handed to the clipboard. Tests
 * seed variants of one name through save_snippets and save_templates, because the single-entry
 * commands would replace a match instead of adding a second one.
 */
#include <gtest/gtest.h>

#include "app_core/library_files.h"
#include "app_core/settings_store.h"
#include "personal_library/snippet_template_commands.h"
#include "support/fake_clipboard.h"
#include "support/test_app.h"
#include "unit/personal_library/library_test_doubles.h"

namespace brindlex::personal_library {
namespace {

using records::Snippet;
using records::Template;

class SnippetTemplateTest : public ::testing::Test {
 protected:
  // The app is given a pointer to the fixture's own clipboard. The constructor body runs once both
  // members exist, so the pointer is valid before any command is called.
  SnippetTemplateTest() { t.app().services.clipboard = &clipboard; }
  App& app() { return t.app(); }
  std::vector<Snippet> snippets() { return *get_snippets(app()); }
  std::vector<Template> templates() { return *load_templates(app()); }

  testing::TestApp t;
  testing::FakeClipboard clipboard;
};

TEST_F(SnippetTemplateTest, ArgumentChecksComeFirstAndTouchNoFile) {
  struct Case {
    std::function<Status()> call;
    std::string message;
  };
  // When both arguments are blank the trigger or name is reported, so its check comes before the
  // one for the text. Spaces, tabs and newlines alone count as empty.
  const std::vector<Case> cases = {
      {[&] { return save_snippet(app(), " ", "x"); }, "Snippet trigger is empty."},
      {[&] { return save_snippet(app(), "", ""); }, "Snippet trigger is empty."},
      {[&] { return save_snippet(app(), "sig", "\n"); }, "Snippet expansion is empty."},
      {[&] { return delete_snippet(app(), "\t"); }, "Snippet trigger is empty."},
      {[&] { return save_template(app(), "", ""); }, "Template name is empty."},
      {[&] { return save_template(app(), "Weekly", "  "); }, "Template body is empty."},
      {[&] { return delete_template(app(), " "); }, "Template name is empty."},
      {[&] { return copy_template(app(), ""); }, "Template name is empty."},
  };
  for (const auto& c : cases) {
    auto status = c.call();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.message);
  }
  EXPECT_FALSE(std::filesystem::exists(t.file("snippets.json")));
  EXPECT_FALSE(std::filesystem::exists(t.file("templates.json")));
}

// The entry keeps its place in the list but takes the new trimmed spelling, so "my sig" becomes
// "My SIG". An import differs here: it keeps the stored spelling.
TEST_F(SnippetTemplateTest, SaveSnippetReplacesTheSameTriggerInOtherCase) {
  ASSERT_TRUE(save_snippet(app(), "my sig", "Regards"));
  ASSERT_TRUE(save_snippet(app(), "addr", "1 Main St"));
  ASSERT_TRUE(save_snippet(app(), "  My SIG ", " Best wishes "));
  EXPECT_EQ(snippets(), (std::vector<Snippet>{{"My SIG", "Best wishes"}, {"addr", "1 Main St"}}));
}

TEST_F(SnippetTemplateTest, DeleteSnippetRemovesEveryVariant) {
  ASSERT_TRUE(save_snippets(app(), {{" sig", "a"}, {"other", "b"}, {"SIG ", "c"}, {"Sig", "d"}}));
  ASSERT_TRUE(delete_snippet(app(), "sIG"));
  EXPECT_EQ(snippets(), (std::vector<Snippet>{{"other", "b"}}));
}

// Saving stops at the first match, so "WEEKLY" keeps its own body, whereas deleting removes each
// entry whose name matches, here both "weekly" and "WEEKLY".
TEST_F(SnippetTemplateTest, SaveTemplateUpdatesOnlyTheFirstVariantAndDeleteRemovesAll) {
  ASSERT_TRUE(save_templates(app(), {{"Weekly", "one"}, {"Other", "o"}, {"WEEKLY", "two"}}));
  ASSERT_TRUE(save_template(app(), " weekly ", " new body "));
  EXPECT_EQ(templates(), (std::vector<Template>{{"weekly", "new body"}, {"Other", "o"}, {"WEEKLY", "two"}}));
  ASSERT_TRUE(delete_template(app(), "Weekly"));
  EXPECT_EQ(templates(), (std::vector<Template>{{"Other", "o"}}));
}

TEST_F(SnippetTemplateTest, TemplateNamesCompareByFullLowercaseWithoutTrimmingTheStoredName) {
  // The stored Greek name ends in the final sigma U+03C2. Lowercasing the capitals gives that
  // letter only if the rule for the end of a word is applied; mapping letter by letter would give
  // U+03C3 and find no match.
  ASSERT_TRUE(save_templates(app(), {{"\u03BF\u03B4\u03BF\u03C2", "greek"}, {" padded", "p"}}));
  ASSERT_TRUE(copy_template(app(), "\u039F\u0394\u039F\u03A3"));
  EXPECT_EQ(clipboard.content, "greek");
  auto missing = copy_template(app(), "padded");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "That template could not be found.");
}

TEST_F(SnippetTemplateTest, DeleteTemplateClearsTheActiveSettingOnlyForItsName) {
  ASSERT_TRUE(save_templates(app(), {{"Weekly", "w"}, {"Daily", "d"}}));
  // The setting is trimmed and lowercased before it is compared with the deleted name, so " weekly
  // " survives the deletion of "Daily" and is cleared by that of "WEEKLY".
  ASSERT_TRUE(set_setting(app(), "active_template", " weekly "));
  ASSERT_TRUE(delete_template(app(), "Daily"));
  EXPECT_EQ(**get_setting(app(), "active_template"), " weekly ");
  ASSERT_TRUE(delete_template(app(), "WEEKLY"));
  EXPECT_FALSE(get_setting(app(), "active_template")->has_value());
  // A name no template has: the file is rewritten and a matching setting still cleared.
  ASSERT_TRUE(set_setting(app(), "active_template", "Ghost"));
  ASSERT_TRUE(delete_template(app(), "ghost"));
  EXPECT_FALSE(get_setting(app(), "active_template")->has_value());
}

// The body goes out exactly as stored, with its leading spaces and final newline, although
// save_template would have trimmed it.
TEST_F(SnippetTemplateTest, CopyTemplateCopiesTheStoredBodyOfTheFirstMatch) {
  ASSERT_TRUE(save_templates(app(), {{"Note", "  first body\n"}, {"NOTE", "second"}}));
  ASSERT_TRUE(copy_template(app(), "  note "));
  EXPECT_EQ(clipboard.content, "  first body\n");
}

TEST_F(SnippetTemplateTest, CopyTemplateReportsTheClipboardsError) {
  ASSERT_TRUE(save_templates(app(), {{"Note", "body"}}));
  clipboard.write_failure = "the clipboard is busy";
  auto copied = copy_template(app(), "Note");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "Could not copy the template: the clipboard is busy");
  clipboard.write_failure.reset();
  // The lookup comes before the clipboard, so an unknown name gives its own error and writes
  // nothing. The fake does not record the refused write either, which is why the list is still
  // empty.
  EXPECT_EQ(copy_template(app(), "nope").error(), "That template could not be found.");
  EXPECT_TRUE(clipboard.writes.empty());
}

TEST_F(SnippetTemplateTest, LoadFailuresPassThroughAndChangeNothing) {
  // This is valid JSON of the wrong type, an object where a list is expected. The save must stop
  // at the failed load, because going on with an empty list would overwrite the file.
  testing::write_file(t.file("templates.json"), "{}");
  auto saved = save_template(app(), "x", "y");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not read templates: invalid type: map")) << saved.error();
  EXPECT_EQ(testing::read_file(t.file("templates.json")), "{}");
}

}  // namespace
}  // namespace brindlex::personal_library
