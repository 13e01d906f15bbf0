// The wrapper that reads the cleanup mode, the setting and the templates file and writes the log.
#include <gtest/gtest.h>

#include "app_core/settings_store.h"
#include "dictation/active_template.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

// A success that holds no value, which is distinct from a failed result: the dictation goes on
// without a template.
const Result<std::optional<std::string>> kNoTemplate{std::optional<std::string>{}};

void write_templates(testing::TestApp& t, const std::string& json) {
  // Creating the folder here means a test need not have saved a setting first.
  std::filesystem::create_directories(t.data_folder());
  testing::write_file(t.file("templates.json"), json);
}

TEST(ResolveActiveTemplate, ProfessionalModeFindsTheTemplateAndLogsIt) {
  testing::TestApp t;
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "professional").has_value());
  // The spaces around the name must be trimmed before the lookup, as the logged name shows. The 14
  // characters in the log are those of the body "Dear colleague".
  ASSERT_TRUE(set_setting(t.app(), "active_template", "  Discharge Letter ").has_value());
  write_templates(t, R"([{"name": "discharge letter", "body": "Dear colleague"}])");
  const Result<std::optional<std::string>> body = resolve_active_template(t.app());
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(*body, std::optional<std::string>("Dear colleague"));
  EXPECT_NE(t.log_text().find("template active: \"Discharge Letter\" (14 chars)"), std::string::npos) << t.log_text();
}

TEST(ResolveActiveTemplate, OtherModesNameTheModeOnlyWhenATemplateIsSelected) {
  testing::TestApp t;
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished").has_value());
  EXPECT_EQ(resolve_active_template(t.app()), kNoTemplate);
  // The log accumulates, so this absence has to be checked before the second call adds its line.
  EXPECT_EQ(t.log_text().find("template skipped"), std::string::npos) << t.log_text();
  ASSERT_TRUE(set_setting(t.app(), "active_template", "Weekly").has_value());
  EXPECT_EQ(resolve_active_template(t.app()), kNoTemplate);
  EXPECT_NE(t.log_text().find("template skipped: cleanup mode is \"polished\""), std::string::npos) << t.log_text();
}

TEST(ResolveActiveTemplate, UnreadableTemplatesFileStopsTheDictation) {
  testing::TestApp t;
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "professional").has_value());
  ASSERT_TRUE(set_setting(t.app(), "active_template", "Weekly").has_value());
  // "null" is valid JSON but not a list of templates. It must give an error, not pass for an empty
  // list.
  write_templates(t, "null");
  const Result<std::optional<std::string>> body = resolve_active_template(t.app());
  ASSERT_FALSE(body.has_value());
  // rfind with position 0 tests for a prefix, leaving the parser's own wording open.
  EXPECT_EQ(body.error().rfind("Could not read templates: ", 0), 0u) << body.error();
}

TEST(ResolveActiveTemplate, MissingTemplateIsNotAFailure) {
  testing::TestApp t;
  ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "professional").has_value());
  ASSERT_TRUE(set_setting(t.app(), "active_template", "Gone").has_value());
  write_templates(t, R"([{"name": "Other", "body": "x"}])");
  // A selected name that matches nothing is only logged, with the number of templates that were
  // searched; the result is still a success.
  EXPECT_EQ(resolve_active_template(t.app()), kNoTemplate);
  EXPECT_NE(t.log_text().find("template skipped: \"Gone\" not found among 1 installed"), std::string::npos)
      << t.log_text();
}

}  // namespace
}  // namespace brindlex
