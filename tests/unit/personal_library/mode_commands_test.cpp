/*
 * Checks the commands that store one choice each: cleanup mode, speech engine, result display and
 * active template. Each test sets a value through the command and then reads it back, either raw
 * from the settings store through stored() or through the matching getter. Refused values must
 * leave the earlier choice in place, and a store that cannot write must give the command's own
 * message.
 */
#include <gtest/gtest.h>

#include "app_core/setting_keys.h"
#include "app_core/settings_store.h"
#include "personal_library/mode_commands.h"
#include "support/test_app.h"

namespace brindlex::personal_library {
namespace {

// A failed read and a missing value both come back as nullopt, so this helper cannot tell the two
// apart.
std::optional<std::string> stored(App& app, std::string_view key) {
  auto value = get_setting(app, key);
  return value ? *value : std::nullopt;
}

struct ModeCase {
  std::string argument;
  std::optional<std::string> stored;  // none: refused
};

TEST(ModeCommands, CleanupModeIsNormalisedAndChecked) {
  // Case and outer blanks are forgiven, but the rest must match in full: "polish" is no short form
  // of "polished", and a trailing U+0130 is refused, not dropped.
  const std::vector<ModeCase> cases = {
      {" Professional ", "professional"}, {"Exact", "exact"}, {"POLISHED", "polished"},
      {"casual", std::nullopt},           {"", std::nullopt}, {"polish", std::nullopt},
      {"exact\u0130", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TestApp t;
    // Stores a valid mode first, so the refused cases can show that it survives.
    ASSERT_TRUE(set_setting(t.app(), "cleanup_mode", "polished"));
    auto status = set_cleanup_mode(t.app(), c.argument);
    if (c.stored) {
      EXPECT_TRUE(status) << c.argument;
      EXPECT_EQ(stored(t.app(), "cleanup_mode"), c.stored);
    } else {
      EXPECT_EQ(status.error(), "Cleanup mode must be exact, polished, or professional.");
      EXPECT_EQ(stored(t.app(), "cleanup_mode"), "polished");
    }
  }
}

TEST(ModeCommands, GroqEngineRoundTrips) {
  testing::TestApp t;
  // Nothing is stored yet, so this is the default.
  EXPECT_EQ(get_groq_stt_mode(t.app()), "accurate");
  ASSERT_TRUE(set_groq_stt_mode(t.app(), "FASTEST"));
  EXPECT_EQ(stored(t.app(), "groq_stt_mode"), "fastest");
  EXPECT_EQ(get_groq_stt_mode(t.app()), "fastest");
  EXPECT_EQ(set_groq_stt_mode(t.app(), "turbo").error(), "Groq engine must be fastest or accurate.");
  EXPECT_EQ(get_groq_stt_mode(t.app()), "fastest");
  ASSERT_TRUE(set_groq_stt_mode(t.app(), " accurate"));
  EXPECT_EQ(get_groq_stt_mode(t.app()), "accurate");
}

TEST(ModeCommands, ResultDisplayAndActiveTemplate) {
  testing::TestApp t;
  ASSERT_TRUE(set_result_display(t.app(), false));
  EXPECT_EQ(stored(t.app(), "show_latest_result"), "off");
  EXPECT_FALSE(get_result_display(t.app()));
  ASSERT_TRUE(set_result_display(t.app(), true));
  EXPECT_EQ(stored(t.app(), "show_latest_result"), "on");

  // A blank choice is trimmed and kept as empty text, which the getter gives back as "".
  ASSERT_TRUE(set_active_template(t.app(), "  "));
  EXPECT_EQ(t.credentials.secret("active_template"), "");
  EXPECT_EQ(*get_active_template(t.app()), "");
  // The name is trimmed but keeps its case, and no template of that name has to exist.
  ASSERT_TRUE(set_active_template(t.app(), " No Such Template "));
  EXPECT_EQ(stored(t.app(), "active_template"), "No Such Template");
}

TEST(ModeCommands, StoreFailuresGiveTheCommandsOwnSentence) {
  testing::TestApp t;
  // Each command replaces the store's message with its own sentence, so the keyring text must not
  // show up in the errors below.
  t.credentials.fail_writes_with("the keyring is locked");
  EXPECT_EQ(set_cleanup_mode(t.app(), "exact").error(), "Could not save the cleanup mode.");
  EXPECT_EQ(set_groq_stt_mode(t.app(), "fastest").error(), "Could not save the Groq engine choice.");
  EXPECT_EQ(set_result_display(t.app(), true).error(), "Could not save the result display setting.");
  EXPECT_EQ(set_active_template(t.app(), "x").error(), "Could not save the active template choice.");
}

}  // namespace
}  // namespace brindlex::personal_library
