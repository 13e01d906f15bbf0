/*
 * These tests cover the commands that save, mask, clear and choose API keys, and the health report
 * built from recorded provider failures. The commands share one test app whose credential store,
 * environment and clock are fakes, so a test can make the store fail or move time. Keys and the
 * provider choice are written to the credential store and read back from it by the status and mask
 * functions. The health report combines the active provider, the presence of a backup key and the
 * age of failures into a summary or a banner.
 */
#include "dictation/api_key_commands.h"

#include <gtest/gtest.h>

#include "app_core/settings_store.h"
#include "dictation/provider_health.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

// GoogleTest builds a new fixture for each test, so keys, failures and clock settings do not carry
// over from one test to the next.
class ApiKeyCommandsTest : public ::testing::Test {
 protected:
  App& app() { return t.app(); }
  testing::TestApp t;
};

// Eleven characters give only "saved", because showing four on each side would leave just three
// hidden. With twelve, "123456789012" becomes "1234…9012" and four stay hidden.
TEST_F(ApiKeyCommandsTest, MaskShowsSavedUpTo11CharactersThenFourEachSide) {
  EXPECT_EQ(mask_api_key(app(), "openai_api_key"), std::nullopt);
  ASSERT_TRUE(set_setting(app(), "openai_api_key", "12345678901"));
  EXPECT_EQ(mask_api_key(app(), "openai_api_key"), "saved");
  ASSERT_TRUE(set_setting(app(), "openai_api_key", "123456789012"));
  EXPECT_EQ(mask_api_key(app(), "openai_api_key"), "1234\u20269012");
  // Characters, not bytes: twelve two-byte letters.
  ASSERT_TRUE(set_setting(app(), "groq_api_key", "\u00e9\u00e9\u00e9\u00e9abcd\u00fc\u00fc\u00fc\u00fc"));
  EXPECT_EQ(mask_api_key(app(), "groq_api_key"), "\u00e9\u00e9\u00e9\u00e9\u2026\u00fc\u00fc\u00fc\u00fc");
  // An unreadable store gives the same answer as a missing key, although a key was saved above.
  t.credentials.fail_with("Platform secure storage failure: locked");
  EXPECT_EQ(mask_api_key(app(), "openai_api_key"), std::nullopt);
}

// The provider name is trimmed and matched without regard to case, and the key is trimmed before
// it is checked. Surrounding blanks are therefore accepted, while blanks inside the key are
// refused.
TEST_F(ApiKeyCommandsTest, SaveTrimsAndRefusesEmptyOrNonAsciiKeys) {
  ASSERT_TRUE(save_api_key(app(), "groq", "  gsk-123 \n"));
  EXPECT_EQ(t.credentials.secret("groq_api_key"), "gsk-123");
  ASSERT_TRUE(save_api_key(app(), " OpenAI ", "sk-1"));
  EXPECT_EQ(t.credentials.secret("openai_api_key"), "sk-1");
  ASSERT_TRUE(save_api_key(app(), "", "sk-2"));  // anything but "groq" is OpenAI
  EXPECT_EQ(t.credentials.secret("openai_api_key"), "sk-2");

  EXPECT_EQ(save_api_key(app(), "groq", "   ").error(), "API key is empty");
  // One key for each kind of forbidden character: accented letters, an inner space, a control
  // character and a no-break space.
  for (std::string key : {"gsk-\u00e9t\u00e9", "gsk 123", "gsk-\x01", "gsk\u00a0x"}) {
    auto refused = save_api_key(app(), "groq", key);
    ASSERT_FALSE(refused) << key;
    EXPECT_EQ(refused.error(),
              "API key may only contain visible ASCII characters (letters, digits and symbols, no spaces)");
  }
  // The refusals above must leave the earlier key in place, so checking comes before writing.
  EXPECT_EQ(t.credentials.secret("groq_api_key"), "gsk-123");

  // The caller gets a fixed message, not the store's own text.
  t.credentials.fail_writes_with("Platform secure storage failure: denied");
  EXPECT_EQ(save_api_key(app(), "groq", "gsk-9").error(), "Could not save API key to the system keychain.");
}

// Clearing twice succeeds both times, so a caller need not check first whether a key exists. Only
// a failing store is an error.
TEST_F(ApiKeyCommandsTest, ClearRemovesAndToleratesAMissingKey) {
  ASSERT_TRUE(save_api_key(app(), "groq", "gsk-123"));
  ASSERT_TRUE(clear_api_key(app(), "GROQ"));
  EXPECT_FALSE(t.credentials.contains("groq_api_key"));
  EXPECT_TRUE(clear_api_key(app(), "groq"));
  t.credentials.fail_with("Platform secure storage failure: locked");
  EXPECT_EQ(clear_api_key(app(), "groq").error(), "Could not remove API key from the system keychain.");
}

// Whatever does not trim and lowercase to "groq" is stored as "openai", including an unknown name
// or an empty one. "GROQ " therefore becomes "groq", and "whisper" becomes "openai".
TEST_F(ApiKeyCommandsTest, SetProviderStoresGroqOrOpenAi) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GROQ ", "groq"}, {"groq", "groq"}, {"whisper", "openai"}, {"", "openai"}, {"openai", "openai"}};
  for (const auto& [argument, stored] : cases) {
    ASSERT_TRUE(set_provider(app(), argument));
    EXPECT_EQ(t.credentials.secret("active_provider"), stored) << argument;
  }
  t.credentials.fail_writes_with("denied");
  EXPECT_EQ(set_provider(app(), "groq").error(), "Could not save the provider choice.");
}

// The environment's OpenAI key is deliberately left out of the status: it is set here, yet
// openai_set stays false and there is no mask for it.
TEST_F(ApiKeyCommandsTest, KeyStatusCountsOnlyStoredKeys) {
  t.environment.set("OPENAI_API_KEY", "sk-from-the-environment");
  auto status = api_key_status(app());
  EXPECT_EQ(status, (records::ApiKeyStatus{"groq", false, false, std::nullopt, std::nullopt}));

  ASSERT_TRUE(save_api_key(app(), "groq", "gsk-abcdefghijkl"));
  ASSERT_TRUE(set_provider(app(), "openai"));
  status = api_key_status(app());
  EXPECT_EQ(status, (records::ApiKeyStatus{"openai", false, true, std::nullopt, "gsk-\u2026ijkl"}));

  // With the store unreadable, the choice of OpenAI cannot be read either, so the status falls
  // back to Groq as active with no keys set.
  t.credentials.fail_with("locked");
  status = api_key_status(app());
  EXPECT_EQ(status, (records::ApiKeyStatus{"groq", false, false, std::nullopt, std::nullopt}));
}

// One row of the health table: what is stored, what has failed and how long ago, and the exact
// texts expected. An empty summary or banner means that null is expected, not that the field goes
// unchecked.
struct HealthCase {
  std::string name;
  std::string active;  // "openai" or "groq"
  // Decides whether a key is saved for the provider that is not active. Without one, a failure
  // recorded for that provider is not reported.
  bool backup_stored;
  std::optional<std::pair<ServiceKind, FailureClass>> active_failure;
  std::optional<std::pair<ServiceKind, FailureClass>> backup_failure;
  long long age;  // seconds between the failures and now
  std::optional<std::string> summary;
  std::optional<std::string> banner;
};

// Rate limits and backup trouble appear in the summary, while the active provider's other failures
// appear in the banner. No row expects both.
TEST_F(ApiKeyCommandsTest, HealthReportRows) {
  using K = ServiceKind;
  using F = FailureClass;
  const std::string openai_console = "https://platform.openai.com/settings/organization/billing/overview";
  const std::string groq_console = "https://console.groq.com/keys";
  // The rate limit rows show the time limit: a failure 3600 seconds old is still reported, one
  // 7200 seconds old is not. A stored backup that has itself failed counts as no working backup,
  // which changes the out-of-credit wording.
  const std::vector<HealthCase> cases = {
      {"all well", "openai", true, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt},
      {"backup broken", "openai", true, std::nullopt, std::pair{K::format, F::key_rejected}, 0,
       "Heads-up: your backup Groq key is not accepted. Dictation is fine on OpenAI — but the safety net is down. "
       "Details at " +
           groq_console + ".",
       std::nullopt},
      {"backup broken but not stored", "openai", false, std::nullopt, std::pair{K::format, F::key_rejected}, 0,
       std::nullopt, std::nullopt},
      {"rate limited, backup ok", "openai", true, std::pair{K::transcribe, F::rate_limited}, std::nullopt, 10,
       "OpenAI is rate-limiting your key right now — dictation is running on your Groq key instead. Details at " +
           openai_console + ".",
       std::nullopt},
      {"rate limited, no backup", "groq", false, std::pair{K::format, F::rate_limited}, std::nullopt, 3600,
       "Groq is rate-limiting your key right now — add a OpenAI key in AI & API as a backup, or check " + groq_console +
           ".",
       std::nullopt},
      {"rate limit two hours old", "groq", true, std::pair{K::format, F::rate_limited}, std::nullopt, 7200,
       std::nullopt, std::nullopt},
      {"out of credit, backup ok", "openai", true, std::pair{K::format, F::out_of_credit}, std::nullopt, 0,
       std::nullopt,
       "Your OpenAI account looks out of credit — dictation is running on your Groq key. Top up at " + openai_console +
           "."},
      {"out of credit, backup also failing", "groq", true, std::pair{K::transcribe, F::out_of_credit},
       std::pair{K::format, F::unavailable}, 0, std::nullopt,
       "Your Groq free allowance looks used up for now, and there is no working backup key — dictation may stop. "
       "It refills on Groq's schedule — details at " +
           groq_console + "."},
      {"key rejected, backup ok", "groq", true, std::pair{K::transcribe, F::key_rejected}, std::nullopt, 0,
       std::nullopt, "Your Groq key was not accepted — check it in AI & API."},
      {"key rejected, no backup", "groq", false, std::pair{K::transcribe, F::key_rejected}, std::nullopt, 0,
       std::nullopt, "Your Groq key was not accepted — check it in AI & API."},
      {"unavailable, backup ok", "openai", true, std::pair{K::format, F::unavailable}, std::nullopt, 0, std::nullopt,
       "Dictation is running on your Groq key — OpenAI is not responding. Nothing to do."},
      {"unavailable, no backup", "openai", false, std::pair{K::format, F::unavailable}, std::nullopt, 0, std::nullopt,
       "OpenAI is not responding right now. Add a Groq key in AI & API so dictation always has a second route."},
  };
  for (const auto& c : cases) {
    // The rows share one app, so failures and keys from the row before must be removed first, or
    // they would show up in this row's report.
    t.fresh_dictation_state();
    ASSERT_TRUE(clear_api_key(app(), "openai"));
    ASSERT_TRUE(clear_api_key(app(), "groq"));
    ASSERT_TRUE(set_provider(app(), c.active));
    const Provider active = c.active == "groq" ? Provider::groq : Provider::openai;
    const Provider backup = active == Provider::groq ? Provider::openai : Provider::groq;
    ASSERT_TRUE(save_api_key(app(), c.active, "key-active-1"));
    if (c.backup_stored) {
      ASSERT_TRUE(save_api_key(app(), backup == Provider::groq ? "groq" : "openai", "key-backup-2"));
    }
    // Failures are stamped with the clock's time when they are marked. The clock is therefore set
    // before marking and moved on by the row's age afterwards; with age 7200 the report is read at
    // 2,007,200.
    t.clock.set_unix_seconds(2'000'000);
    if (c.active_failure) mark_provider_failure(app(), active, c.active_failure->first, c.active_failure->second);
    if (c.backup_failure) mark_provider_failure(app(), backup, c.backup_failure->first, c.backup_failure->second);
    t.clock.set_unix_seconds(2'000'000 + c.age);
    auto health = get_api_health(app());
    ASSERT_TRUE(health) << c.name;
    EXPECT_EQ(health->summary, c.summary) << c.name;
    EXPECT_EQ(health->banner, c.banner) << c.name;
  }
}

// OPENAI_API_KEY does the work of a saved OpenAI key, so the summary counts it as the backup.
TEST_F(ApiKeyCommandsTest, TheEnvironmentsOpenAiKeyIsABackup) {
  ASSERT_TRUE(set_provider(app(), "groq"));
  ASSERT_TRUE(save_api_key(app(), "groq", "gsk-active-1"));
  // Marked once for all the cases below, so only the environment variable differs between them.
  mark_provider_failure(app(), Provider::groq, ServiceKind::format, FailureClass::rate_limited);
  struct Case {
    std::optional<std::string> variable;
    std::string summary;
  };
  // A variable holding only blanks counts as no key, just like an unset one, so both expect the
  // advice to add a backup.
  const Case cases[] = {
      {"sk-from-the-environment",
       "Groq is rate-limiting your key right now — dictation is running on your OpenAI key instead. Details at "
       "https://console.groq.com/keys."},
      {"  ",
       "Groq is rate-limiting your key right now — add a OpenAI key in AI & API as a backup, or check "
       "https://console.groq.com/keys."},
      {std::nullopt,
       "Groq is rate-limiting your key right now — add a OpenAI key in AI & API as a backup, or check "
       "https://console.groq.com/keys."},
  };
  for (const Case& c : cases) {
    if (c.variable) {
      t.environment.set("OPENAI_API_KEY", *c.variable);
    } else {
      t.environment.unset("OPENAI_API_KEY");
    }
    auto health = get_api_health(app());
    ASSERT_TRUE(health);
    EXPECT_EQ(health->summary, c.summary) << c.variable.value_or("(unset)");
  }
}

// Both fields stay in the JSON as null when there is nothing to say, so a reader of the reply can
// count on the keys being present.
TEST_F(ApiKeyCommandsTest, NothingToReportIsWrittenAsTwoNulls) {
  auto health = get_api_health(app());
  ASSERT_TRUE(health);
  EXPECT_EQ(records::to_json_value(*health).dump(), R"({"summary":null,"banner":null})");
}

}  // namespace
}  // namespace brindlex
