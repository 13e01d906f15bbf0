/*
 * These tests cover how provider errors are classified, remembered and used to choose a provider,
 * key and model. A classified failure is stored per provider and service kind with the time it
 * happened; the cooling-off check and the worst-failure lookup then read it with time rules of
 * their own. Model choice is an index per provider and kind that moves forward through a list. Key
 * lookup goes to the credential store and, for OpenAI, to the environment, and provider resolution
 * builds on it. All of this state sits in one app, which the last test uses from several threads.
 */
#include "dictation/provider_health.h"

#include <thread>

#include <gtest/gtest.h>

#include "app_core/settings_store.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

class ProviderHealthTest : public ::testing::Test {
 protected:
  App& app() { return t.app(); }
  testing::TestApp t;
};

// The status decides first for 401, 402 and 404. After that the word "decommissioned" means
// unavailable whatever its case, and the quota words count only for 429, so 403 with "billing"
// gives no class.
TEST(ClassifyProviderError, FirstMatchingRuleWins) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<FailureClass> expected;
  };
  // For a 429 with a JSON body, a known code settles the class: "rate_limit_exceeded" wins
  // although the message mentions billing. A null code hands over to the type. An unknown code, or
  // an error that is a plain string, falls back to searching the words.
  const std::vector<Case> cases = {
      {401, "model decommissioned", FailureClass::key_rejected},
      {402, "", FailureClass::out_of_credit},
      {404, "", FailureClass::unavailable},
      {500, "The model has been DECOMMISSIONED", FailureClass::unavailable},
      {400, "decommissioned", FailureClass::unavailable},
      {500, "internal error", std::nullopt},
      {503, "", std::nullopt},
      {429, "", FailureClass::rate_limited},
      {429, "slow down", FailureClass::rate_limited},
      {429, "INSUFFICIENT_QUOTA", FailureClass::out_of_credit},
      {429, "check your Billing details", FailureClass::out_of_credit},
      {429, "You exceeded your current quota", FailureClass::out_of_credit},
      {403, "billing", std::nullopt},
      // The error object's code (else its type) decides over the message's words.
      {429, R"({"error":{"message":"see /billing","type":"tokens","code":"rate_limit_exceeded"}})",
       FailureClass::rate_limited},
      {429, R"({"error":{"message":"slow down","code":"insufficient_quota"}})", FailureClass::out_of_credit},
      {429, R"({"error":{"message":"see billing","type":"rate_limit_exceeded","code":null}})",
       FailureClass::rate_limited},
      {429, R"({"error":{"message":"see billing","code":"something_else"}})", FailureClass::out_of_credit},
      {429, R"({"error":"billing"})", FailureClass::out_of_credit},
      {400, R"({"error":{"message":"decommissioned","code":"rate_limit_exceeded"}})", FailureClass::unavailable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_provider_error(c.status, c.body), c.expected) << c.status << " " << c.body;
  }
}

// A rate limit cools off for 90 seconds, lack of credit and unavailability for 1800. The end is
// exclusive: at age 89 the provider is still avoided, at 90 it is not. A rejected key never starts
// a window, even at age 0.
TEST_F(ProviderHealthTest, CoolingOffWindowsEndExactlyAtTheirLength) {
  struct Case {
    FailureClass failure;
    long long age;
    bool cooling;
  };
  const std::vector<Case> cases = {
      {FailureClass::rate_limited, 0, true},      {FailureClass::rate_limited, 89, true},
      {FailureClass::rate_limited, 90, false},    {FailureClass::out_of_credit, 1799, true},
      {FailureClass::out_of_credit, 1800, false}, {FailureClass::unavailable, 1799, true},
      {FailureClass::unavailable, 1800, false},   {FailureClass::key_rejected, 0, false},
  };
  for (const auto& c : cases) {
    // Drops the failure marked by the previous row, so that each row sees only its own.
    t.fresh_dictation_state();
    t.clock.set_unix_seconds(1'000'000);
    mark_provider_failure(app(), Provider::groq, ServiceKind::format, c.failure);
    t.clock.set_unix_seconds(1'000'000 + c.age);
    EXPECT_EQ(provider_cooling_off(app(), Provider::groq), c.cooling)
        << static_cast<int>(c.failure) << " age " << c.age;
    // The failure belongs to Groq alone and must not hold back OpenAI.
    EXPECT_FALSE(provider_cooling_off(app(), Provider::openai));
  }
}

TEST_F(ProviderHealthTest, TranscribeEntriesNeverCoolOffAndFutureEntriesCount) {
  t.clock.set_unix_seconds(5000);
  mark_provider_failure(app(), Provider::openai, ServiceKind::transcribe, FailureClass::rate_limited);
  // The transcribe failure is recorded but does not count here; only the format entry added next
  // starts the window.
  EXPECT_FALSE(provider_cooling_off(app(), Provider::openai));
  mark_provider_failure(app(), Provider::openai, ServiceKind::format, FailureClass::rate_limited);
  t.clock.set_unix_seconds(4000);  // the clock went back: age 0
  EXPECT_TRUE(provider_cooling_off(app(), Provider::openai));
  t.clock.set_unix_seconds(-5);  // before 1970: always cooling off
  EXPECT_TRUE(provider_cooling_off(app(), Provider::openai));
  // The clock is still before 1970, so the check depends on a format entry being present. Removing
  // it ends the cooling off, although the transcribe entry remains.
  clear_provider_failure(app(), Provider::openai, ServiceKind::format);
  EXPECT_FALSE(provider_cooling_off(app(), Provider::openai));
}

// The map is keyed by the provider's display name and the service kind, so a second failure for
// the same pair overwrites both class and time instead of adding an entry.
TEST_F(ProviderHealthTest, MarkStoresZeroBefore1970AndReplacesTheOldEntry) {
  t.clock.set_unix_seconds(-100);
  mark_provider_failure(app(), Provider::groq, ServiceKind::transcribe, FailureClass::out_of_credit);
  auto copy = copy_provider_health(app());
  // The clock reads -100, but the stored time is held at 0 and is never negative.
  EXPECT_EQ(copy.at({"Groq", ServiceKind::transcribe}), (FailureEntry{FailureClass::out_of_credit, 0}));
  t.clock.set_unix_seconds(77);
  mark_provider_failure(app(), Provider::groq, ServiceKind::transcribe, FailureClass::key_rejected);
  copy = copy_provider_health(app());
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy.at({"Groq", ServiceKind::transcribe}), (FailureEntry{FailureClass::key_rejected, 77}));
}

// The lookup takes the most severe entry over both service kinds. From worst to mildest the order
// is key rejected, out of credit, unavailable, rate limited.
TEST(WorstProviderFailure, RateLimitsCountForAnHourAndSeverityOrders) {
  ProviderHealthMap map;
  map[{"Groq", ServiceKind::transcribe}] = {FailureClass::rate_limited, 1000};
  // The hour is inclusive: an age of 3600 still counts and 3601 does not. This is longer than the
  // 90 seconds for which a rate limit keeps a provider out of use.
  EXPECT_EQ(worst_provider_failure(map, Provider::groq, 1000 + 3600), FailureClass::rate_limited);
  EXPECT_EQ(worst_provider_failure(map, Provider::groq, 1000 + 3601), std::nullopt);
  EXPECT_EQ(worst_provider_failure(map, Provider::groq, 10), FailureClass::rate_limited);  // in the future
  EXPECT_EQ(worst_provider_failure(map, Provider::openai, 1000), std::nullopt);

  map[{"Groq", ServiceKind::format}] = {FailureClass::unavailable, 0};
  // At time 1000 the rate limit has age 0 and still counts, so unavailable wins by severity and
  // not because the other entry has expired.
  EXPECT_EQ(worst_provider_failure(map, Provider::groq, 1000), FailureClass::unavailable);
  map[{"Groq", ServiceKind::transcribe}] = {FailureClass::out_of_credit, 0};
  // The entries are a million seconds old and still reported: unlike rate limits, these classes do
  // not expire in this lookup.
  EXPECT_EQ(worst_provider_failure(map, Provider::groq, 1'000'000), FailureClass::out_of_credit);
  map[{"Groq", ServiceKind::format}] = {FailureClass::key_rejected, 0};
  EXPECT_EQ(worst_provider_failure(map, Provider::groq, 1'000'000), FailureClass::key_rejected);
}

// OpenAI's transcribe list has two models and Groq's format list three. At the last one the call
// returns false and leaves the index alone, so a caller can tell that nothing is left to try.
TEST_F(ProviderHealthTest, AdvanceModelStopsAtTheEndOfEachList) {
  EXPECT_TRUE(advance_model(app(), Provider::openai, ServiceKind::transcribe));
  EXPECT_EQ(model_index(app(), Provider::openai, ServiceKind::transcribe), 1u);
  EXPECT_FALSE(advance_model(app(), Provider::openai, ServiceKind::transcribe));
  EXPECT_EQ(model_index(app(), Provider::openai, ServiceKind::transcribe), 1u);

  EXPECT_TRUE(advance_model(app(), Provider::groq, ServiceKind::format));
  EXPECT_TRUE(advance_model(app(), Provider::groq, ServiceKind::format));
  EXPECT_FALSE(advance_model(app(), Provider::groq, ServiceKind::format));
  EXPECT_EQ(model_index(app(), Provider::groq, ServiceKind::format), 2u);
  // Each provider and kind has its own index, so the advances above leave this one at 0.
  EXPECT_EQ(model_index(app(), Provider::openai, ServiceKind::format), 0u);
}

TEST_F(ProviderHealthTest, CurrentModelFollowsTheIndexAndTheGroqEngine) {
  EXPECT_EQ(current_model(app(), Provider::openai, ServiceKind::transcribe), "gpt-transcribe");
  EXPECT_EQ(current_model(app(), Provider::groq, ServiceKind::transcribe), "whisper-large-v3");
  EXPECT_EQ(current_model(app(), Provider::openai, ServiceKind::format), "gpt-4o-mini");
  EXPECT_EQ(current_model(app(), Provider::groq, ServiceKind::format), "openai/gpt-oss-120b");

  // The setting picks the turbo model while the index is still 0. Advancing afterwards gives the
  // same name, so the step does not lead back to the slower model.
  ASSERT_TRUE(set_setting(app(), "groq_stt_mode", "Fastest"));
  EXPECT_EQ(current_model(app(), Provider::groq, ServiceKind::transcribe), "whisper-large-v3-turbo");
  advance_model(app(), Provider::groq, ServiceKind::transcribe);
  EXPECT_EQ(current_model(app(), Provider::groq, ServiceKind::transcribe), "whisper-large-v3-turbo");
  advance_model(app(), Provider::openai, ServiceKind::transcribe);
  EXPECT_EQ(current_model(app(), Provider::openai, ServiceKind::transcribe), "whisper-1");

  // Index 7 is past the end, and the lookup settles on the last model instead of failing.
  set_model_index(app(), Provider::openai, ServiceKind::format, 7);  // out of range: the last model
  EXPECT_EQ(current_model(app(), Provider::openai, ServiceKind::format), "gpt-5-mini");
}

// The stored key comes first and the environment is asked only for OpenAI. The environment's key
// is trimmed and must be visible ASCII, otherwise it counts as absent.
TEST_F(ProviderHealthTest, ApiKeysComeFromTheStoreAndForOpenAiFromTheEnvironment) {
  EXPECT_EQ(get_api_key(app(), Provider::groq), Result<std::string>(fail("Add your Groq API key in AI & API.")));
  EXPECT_EQ(get_api_key(app(), Provider::openai), Result<std::string>(fail("Add your OpenAI API key in AI & API.")));

  t.environment.set("OPENAI_API_KEY", " \t ");
  EXPECT_EQ(get_api_key(app(), Provider::openai), Result<std::string>(fail("Add your OpenAI API key in AI & API.")));
  t.environment.set("OPENAI_API_KEY", "  sk-env-123 \n");
  EXPECT_EQ(get_api_key(app(), Provider::openai), Result<std::string>("sk-env-123"));
  t.environment.set("OPENAI_API_KEY", "sk-\xC3\xA9t\xC3\xA9");  // never placed in a header
  EXPECT_FALSE(get_api_key(app(), Provider::openai));
  // The byte 0xFF is not valid UTF-8 at all, so the check has to cope with arbitrary bytes from
  // the environment.
  t.environment.set("OPENAI_API_KEY", "sk-\xFF");
  EXPECT_FALSE(get_api_key(app(), Provider::openai));

  t.environment.set("OPENAI_API_KEY", "sk-env");
  ASSERT_TRUE(set_setting(app(), "openai_api_key", "sk-stored"));
  // Both sources hold a key at this point, and the stored one wins.
  EXPECT_EQ(get_api_key(app(), Provider::openai), Result<std::string>("sk-stored"));
  t.environment.set("GROQ_API_KEY", "gsk-env");  // not a source
  EXPECT_FALSE(get_api_key(app(), Provider::groq));

  // A store failure is passed on with its own text, so the user is not told to add a key that may
  // already be there.
  t.credentials.fail_with("Platform secure storage failure: locked");
  EXPECT_EQ(get_api_key(app(), Provider::groq), Result<std::string>(fail("Platform secure storage failure: locked")));
}

// A store that says nothing about the keys (locked, unreachable, too slow) is no reason to turn
// the environment's key away, nor to tell the user to add a key.
TEST_F(ProviderHealthTest, AStoreThatSaysNothingLeavesTheEnvironmentsKeyInService) {
  using Kind = platform::CredentialFailureKind;
  // One kind of store failure with or without an environment key, and what the single-key lookup
  // and the provider resolution each make of it.
  struct Case {
    Kind kind;
    std::optional<std::string> environment;
    Result<std::string> openai_key;
    std::string resolved;  // the key, or the failure
  };
  const std::string no_answer = "Couldn't access platform secure storage: the keyring did not answer in time";
  // The kind no_answer without an environment key reports the store's trouble, since nobody knows
  // whether a key exists. The kind failed is treated differently: the environment's key is not
  // used, the lookup returns the store's error and the resolution gives the general advice to add
  // a key.
  const std::vector<Case> cases = {
      {Kind::no_answer, "sk-env", "sk-env", "sk-env"},
      {Kind::unreachable, "sk-env", "sk-env", "sk-env"},
      {Kind::locked, "sk-env", "sk-env", "sk-env"},
      {Kind::no_answer, std::nullopt, fail(no_answer), "Could not read the API keys: " + no_answer},
      {Kind::failed, "sk-env", fail(no_answer), "Add an OpenAI or Groq API key in AI & API."},
  };
  for (const Case& c : cases) {
    t.credentials.fail_with(no_answer, c.kind);
    if (c.environment) {
      t.environment.set("OPENAI_API_KEY", *c.environment);
    } else {
      t.environment.unset("OPENAI_API_KEY");
    }
    EXPECT_EQ(get_api_key(app(), Provider::openai), c.openai_key) << static_cast<int>(c.kind);
    auto resolved = resolve_provider(app());
    // Folds the result into one string, so a row can expect either the key or the error text in
    // the same field.
    EXPECT_EQ(resolved ? resolved->key : resolved.error(), c.resolved) << static_cast<int>(c.kind);
  }
  t.credentials.fail_with(std::nullopt);
}

// The active provider is preferred, but only if it has a key; otherwise the other one is used.
// With neither key the error names both providers.
TEST_F(ProviderHealthTest, ResolveProviderFallsBackToTheOtherProvider) {
  EXPECT_EQ(resolve_provider(app()).error(), "Add an OpenAI or Groq API key in AI & API.");
  ASSERT_TRUE(set_setting(app(), "openai_api_key", "sk-open"));
  auto resolved = resolve_provider(app());  // active is Groq by default, without a key
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->provider, Provider::openai);
  EXPECT_EQ(resolved->key, "sk-open");
  // Once Groq has a key, the default choice takes effect again without any change to the settings.
  ASSERT_TRUE(set_setting(app(), "groq_api_key", "gsk-groq"));
  resolved = resolve_provider(app());
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->provider, Provider::groq);
  // Both keys are stored now, so the setting alone decides.
  ASSERT_TRUE(set_setting(app(), "active_provider", "openai"));
  EXPECT_EQ(resolve_provider(app())->provider, Provider::openai);
}

// Eight threads, four for each provider, mix reads and writes on the same entries. The results of
// single calls depend on timing, so only facts that hold for any interleaving are checked at the
// end.
TEST_F(ProviderHealthTest, MapsStayConsistentUnderConcurrentUse) {
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([this, n] {
      const Provider provider = n % 2 == 0 ? Provider::groq : Provider::openai;
      for (int i = 0; i < 500; ++i) {
        mark_provider_failure(app(), provider, ServiceKind::format, FailureClass::rate_limited);
        (void)provider_cooling_off(app(), provider);
        (void)worst_provider_failure(copy_provider_health(app()), provider, 0);
        advance_model(app(), provider, ServiceKind::format);
        (void)current_model(app(), provider, ServiceKind::format);
        clear_provider_failure(app(), provider, ServiceKind::format);
        // The reset sends the index back to 0 now and then, so advance_model keeps having steps to
        // take instead of staying at the end of the list.
        if (i % 50 == 0) set_model_index(app(), provider, ServiceKind::format, 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (Provider provider : {Provider::openai, Provider::groq}) {
    // The final index depends on the interleaving, but it may never pass 2, the last position in
    // Groq's list of three.
    EXPECT_LE(model_index(app(), provider, ServiceKind::format), 2u);
  }
  // Each thread clears its entry after marking it, so the last change to either entry is a
  // removal, whatever the order of the threads.
  EXPECT_TRUE(copy_provider_health(app()).empty());
}

}  // namespace
}  // namespace brindlex
