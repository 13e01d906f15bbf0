/*
 * Checks how a transcript becomes cleaned text or an error message, against a local fake server. A
 * test sets the server's replies for a chat path, calls format_transcript, then compares the
 * result, the requests the server recorded or the failure kept in the health map. The model
 * position and the health map live in the app and outlast a call: one test relies on that, another
 * resets them between its rows.
 */
#include "dictation/cleanup_request.h"

#include <gtest/gtest.h>

#include "dictation/system_prompts.h"
#include "provider_fixture.h"

namespace brindlex {
namespace {

using testing::FakeReply;

class FormatTranscriptTest : public testing::ProviderFixture {};

constexpr const char* kOpenAiPath = "/v1/chat/completions";
constexpr const char* kGroqPath = "/openai/v1/chat/completions";

// The content goes through the JSON library's dump, so quotes and line breaks in it arrive escaped
// and the body stays valid.
std::string chat_reply(const std::string& content) {
  return R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":)" +
         nlohmann::json(content).dump() + "}}]}";
}

TEST_F(FormatTranscriptTest, BodiesByteForByteForEveryModeAndProvider) {
  // Only the OpenAI reply has spaces around its text, yet both must give "Cleaned.", which shows
  // that the result is trimmed.
  server->route("POST", kOpenAiPath, {.status = 200, .body = chat_reply(" Cleaned. ")});
  server->route("POST", kGroqPath, {.status = 200, .body = chat_reply("Cleaned.")});
  struct Case {
    std::string stored_mode;
    std::optional<std::string> template_body;
    std::string prompt;
  };
  // The row with no stored mode has to come first: the setting is written only for the others and
  // stays in the store, so a later row would see the mode left by the one before. The third row
  // shows that case and surrounding spaces in the stored mode do not matter.
  const std::vector<Case> cases = {
      {"", std::nullopt, std::string(kExactPrompt)},
      {"Polished", "Plan:", std::string(kPolishedPrompt)},
      {" PROFESSIONAL ", std::nullopt, std::string(kProfessionalPrompt)},
      {"professional", "Plan: {template_body}", choose_system_prompt("professional", "Plan: {template_body}")},
  };
  // A line break, text that looks like a closing tag, quotes and a non-ASCII letter are the
  // characters that escaping or wrapping could damage on the way into the body.
  const std::string transcript = "line one\nsay </dictation> \"quoted\" café";
  for (const auto& c : cases) {
    if (!c.stored_mode.empty()) {
      ASSERT_TRUE(set_setting(app(), "cleanup_mode", c.stored_mode));
    }
    for (Provider provider : {Provider::openai, Provider::groq}) {
      // Clearing first makes at(0) below the request of this very call.
      server->clear_requests();
      auto cleaned = format_transcript(app(), provider, "key-123", transcript, c.template_body);
      ASSERT_TRUE(cleaned) << cleaned.error();
      EXPECT_EQ(*cleaned, "Cleaned.");
      const auto r = server->requests().at(0);
      EXPECT_EQ(r.target, provider == Provider::groq ? kGroqPath : kOpenAiPath);
      EXPECT_EQ(r.header("Authorization"), "Bearer key-123");
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      const std::string model = provider == Provider::groq ? "openai/gpt-oss-120b" : "gpt-4o-mini";
      // The expected body comes from the same builders the program uses, so this pins which model,
      // prompt and message are sent, not the layout of the JSON.
      EXPECT_EQ(r.body, build_cleanup_request_body(provider, model, c.prompt, build_cleanup_user_message(transcript)))
          << c.stored_mode;
    }
  }
}

TEST_F(FormatTranscriptTest, GroqWalksThroughAllThreeModels) {
  // Every request gets a 404, so each model in turn counts as switched off and the next is tried
  // until the list ends. The error then names the last one.
  server->route("POST", kGroqPath, {.status = 404, .body = "{}"});
  auto cleaned = format_transcript(app(), Provider::groq, "gsk-1", "text", std::nullopt);
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error(),
            "Formatting failed: the provider has switched off the model Brindlex asked for (qwen/qwen3.8-27b).");
  std::vector<std::string> models;
  for (const auto& r : server->requests()) models.push_back((*r.json)["model"].get<std::string>());
  EXPECT_EQ(models, (std::vector<std::string>{"openai/gpt-oss-120b", "openai/gpt-oss-20b", "qwen/qwen3.8-27b"}));
  EXPECT_EQ(health_entry(Provider::groq, ServiceKind::format)->failure, FailureClass::unavailable);

  // The first call left the model position at the end of the list, and the second starts from
  // there. Clearing the requests keeps the first three out of the count.
  server->clear_requests();
  EXPECT_FALSE(format_transcript(app(), Provider::groq, "gsk-1", "text", std::nullopt));
  EXPECT_EQ(server->request_count(), 1u);  // already at the last model: one attempt
}

// The prefix keeps a returned text from comparing equal to an error with the same words, and gives
// a readable line when a check fails.
std::string describe(const Result<std::string>& result) {
  return result ? "value: " + *result : "message: " + result.error();
}

TEST_F(FormatTranscriptTest, ReplyShapes) {
  struct Case {
    std::string body;
    Result<std::string> expected;
  };
  // With several choices the first one counts, and blank text is treated like no text. The columns
  // are 1-based positions in the body: in the null case the word null fills columns 35 to 38, and
  // the error points at its end.
  const std::vector<Case> cases = {
      {R"({"choices":[{"message":{"content":" first "}},{"message":{"content":"second"}}]})", "first"},
      {R"({"choices":[]})", fail("OpenAI returned no formatted text.")},
      {R"({"choices":[{"message":{"content":" \n "}}]})", fail("OpenAI returned no formatted text.")},
      {R"({"choices":[{"message":{"content":null}}]})",
       fail("Formatting response was invalid: invalid type: null, expected a string at line 1 column 38")},
      {R"({"choices":[{"message":{}}]})",
       fail("Formatting response was invalid: missing field `content` at line 1 column 25")},
      {R"({"object":"error"})", fail("Formatting response was invalid: missing field `choices` at line 1 column 18")},
  };
  for (const auto& c : cases) {
    server->route("POST", kOpenAiPath, {.status = 200, .body = c.body});
    EXPECT_EQ(describe(format_transcript(app(), Provider::openai, "sk-1", "text", std::nullopt)), describe(c.expected))
        << c.body;
  }
  server->route("POST", kOpenAiPath, {.status = 200, .body = "not json"});
  auto invalid = format_transcript(app(), Provider::openai, "sk-1", "text", std::nullopt);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("Formatting response was invalid: ")) << invalid.error();
}

TEST_F(FormatTranscriptTest, ErrorStatuses) {
  struct Case {
    int status;
    std::string body;
    std::string message;
    std::optional<FailureClass> recorded;
  };
  // Both 429 rows give the user the same message; only the error code in the body separates an
  // empty account from a rate limit in the health map. A 502 is reported but leaves no entry.
  const std::vector<Case> cases = {
      {401, "", "Your OpenAI key was not accepted — check it in AI & API.", FailureClass::key_rejected},
      {429, R"({"error":{"code":"insufficient_quota"}})",
       "Formatting request failed with HTTP status 429 Too Many Requests.", FailureClass::out_of_credit},
      {429, "", "Formatting request failed with HTTP status 429 Too Many Requests.", FailureClass::rate_limited},
      {502, "", "Formatting request failed with HTTP status 502 Bad Gateway.", std::nullopt},
  };
  for (const auto& c : cases) {
    // Without a fresh state the rate_limited entry of the third row would still be there for the
    // 502 row, which expects none.
    t.fresh_dictation_state();
    server->route("POST", kOpenAiPath, {.status = c.status, .body = c.body});
    auto cleaned = format_transcript(app(), Provider::openai, "sk-1", "text", std::nullopt);
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error(), c.message);
    const auto entry = health_entry(Provider::openai, ServiceKind::format);
    EXPECT_EQ(entry ? std::optional(entry->failure) : std::nullopt, c.recorded) << c.status;
  }
  // With the server gone there is no HTTP status at all. Only the start of the message is
  // compared, because the rest describes the connection error.
  server->stop();
  auto cleaned = format_transcript(app(), Provider::openai, "sk-1", "text", std::nullopt);
  ASSERT_FALSE(cleaned);
  EXPECT_TRUE(cleaned.error().starts_with("Formatting request failed: ")) << cleaned.error();
}

}  // namespace
}  // namespace brindlex
