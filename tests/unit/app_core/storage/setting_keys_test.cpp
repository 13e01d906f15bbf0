/*
 * Checks the typed readers that turn stored setting text into a value the program can use. Each
 * table row gets its own TestApp, puts at most one raw credential into the fake store and compares
 * what the reader returns. The readers for provider, cleanup mode, model and result display fall
 * back to a default on missing text, while the template readers pass a store failure on to the
 * caller.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app_core/setting_keys.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

struct ReaderCase {
  std::optional<std::string> stored;  // none: no credential
  std::string expected;
};

std::string provider_of(testing::TestApp& t) { return std::string(provider_text(get_provider(t.app()))); }

TEST(TypedReaders, Provider) {
  // Surrounding blanks and letter case don't matter. Missing or blank text means groq, but other
  // unknown text such as "mistral" becomes openai, so the two fallbacks differ.
  const ReaderCase cases[] = {{std::nullopt, "groq"}, {" GROQ ", "groq"},    {"groq", "groq"}, {"openai", "openai"},
                              {"OpenAI", "openai"},   {"mistral", "openai"}, {"", "groq"},     {"  ", "groq"}};
  for (const auto& c : cases) {
    testing::TestApp t;
    if (c.stored) t.credentials.put("active_provider", *c.stored);
    EXPECT_EQ(provider_of(t), c.expected) << c.stored.value_or("<none>");
  }
  // This reader has no error to return, so a failing store looks the same as an unset one.
  testing::TestApp failing;
  failing.credentials.fail_with("Platform secure storage failure: boom");
  EXPECT_EQ(provider_of(failing), "groq");
}

TEST(TypedReaders, IsGroq) {
  EXPECT_TRUE(is_groq(" Groq\t"));
  // Blank text is not groq here, although get_provider turns a blank credential into groq.
  EXPECT_FALSE(is_groq(""));
  EXPECT_FALSE(is_groq("groq2"));
}

TEST(TypedReaders, CleanupMode) {
  // The whole word has to match: "polish" is not taken as short for "polished".
  const ReaderCase cases[] = {
      {std::nullopt, "exact"}, {"Polished", "polished"},    {" PROFESSIONAL ", "professional"}, {"polish", "exact"},
      {"exact", "exact"},      {"pol\xC4\xB0shed", "exact"}};  // Turkish dotted capital I is not "i"
  for (const auto& c : cases) {
    testing::TestApp t;
    if (c.stored) t.credentials.put("cleanup_mode", *c.stored);
    EXPECT_EQ(get_cleanup_mode(t.app()), c.expected) << c.stored.value_or("<none>");
  }
  testing::TestApp failing;
  failing.credentials.fail_with("x");
  EXPECT_EQ(get_cleanup_mode(failing.app()), "exact");
}

TEST(TypedReaders, GroqModelAndResultDisplay) {
  const ReaderCase models[] = {{std::nullopt, "whisper-large-v3"},
                               {"Fastest", "whisper-large-v3-turbo"},
                               {"turbo", "whisper-large-v3"},
                               {"accurate", "whisper-large-v3"}};
  for (const auto& c : models) {
    testing::TestApp t;
    if (c.stored) t.credentials.put("groq_stt_mode", *c.stored);
    EXPECT_EQ(groq_stt_model(t.app()), c.expected);
  }
  // Only "off" hides the result; "no" and "0" count as unknown text and leave it shown.
  const ReaderCase displays[] = {{std::nullopt, "true"}, {"OFF", "false"}, {" off ", "false"},
                                 {"no", "true"},         {"0", "true"},    {"on", "true"}};
  for (const auto& c : displays) {
    testing::TestApp t;
    if (c.stored) t.credentials.put("show_latest_result", *c.stored);
    EXPECT_EQ(get_result_display(t.app()) ? "true" : "false", c.expected) << c.stored.value_or("<none>");
  }
}

TEST(TypedReaders, ActiveTemplate) {
  testing::TestApp t;
  t.credentials.put("active_template", "  Weekly report ");
  EXPECT_EQ(read_active_template(t.app()).value(), std::optional<std::string>("Weekly report"));
  EXPECT_EQ(get_active_template(t.app()).value(), "Weekly report");

  // Blank text counts as no template: one reader says so with nullopt, the other with an empty
  // string.
  t.credentials.put("active_template", "   ");
  EXPECT_EQ(read_active_template(t.app()).value(), std::nullopt);
  EXPECT_EQ(get_active_template(t.app()).value(), "");

  t.credentials.fail_with("Couldn't access platform secure storage: locked", platform::CredentialFailureKind::locked);
  EXPECT_EQ(read_active_template(t.app()).error(), "Couldn't access platform secure storage: locked");
  EXPECT_EQ(get_active_template(t.app()).error(), "Couldn't access platform secure storage: locked");
}

}  // namespace
}  // namespace brindlex
