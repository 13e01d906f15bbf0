/*
 * Checks the JSON replies of the settings commands by comparing dumped text, so member order and
 * quoting count as well as values. An unconfigured app has to answer with defaults and empty
 * collections, not errors.
 */
#include <gtest/gtest.h>

#include "app_core/library_files.h"
#include "app_core/settings_commands.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

TEST(SettingsCommands, RepliesInFieldOrder) {
  testing::TestApp t;
  ASSERT_TRUE(save_snippets(t.app(), {{"brb", "be right back"}}));
  EXPECT_EQ(get_snippets_command(t.app())->dump(), R"([{"trigger":"brb","expansion":"be right back"}])");
  EXPECT_EQ(get_vocabulary_command(t.app())->dump(), R"({"words":[],"corrections":[]})");
  EXPECT_EQ(get_templates_command(t.app())->dump(), "[]");
  // A reply that is a plain string dumps with its JSON quotes, hence the escaped ones.
  EXPECT_EQ(get_provider_command(t.app())->dump(), "\"groq\"");
  EXPECT_EQ(get_cleanup_mode_command(t.app())->dump(), "\"exact\"");
  EXPECT_EQ(get_result_display_command(t.app())->dump(), "true");
  EXPECT_EQ(get_active_template_command(t.app())->dump(), "\"\"");
}

TEST(SettingsCommands, FailuresAreTheBodiesMessages) {
  testing::TestApp t;
  testing::write_file(t.file("templates.json"), "[1]");
  EXPECT_EQ(get_templates_command(t.app()).error(),
            "Could not read templates: invalid type: integer `1`, expected struct Template at line 1 column 2");
  t.credentials.fail_with("Platform secure storage failure: x");
  EXPECT_EQ(get_active_template_command(t.app()).error(), "Platform secure storage failure: x");
  // The same store failure is still active, yet the provider command answers with its default
  // while the template command reports the error.
  EXPECT_EQ(get_provider_command(t.app())->dump(), "\"groq\"");
}

}  // namespace
}  // namespace brindlex
