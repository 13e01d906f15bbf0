// The services' real reply bodies, through the real HTTP client: how each is read, and what the
// health map keeps of it.
#include <gtest/gtest.h>

#include "dictation/cleanup_request.h"
#include "dictation/speech_to_text.h"
#include "dictation/system_prompts.h"
#include "provider_fixture.h"

namespace brindlex {
namespace {

using testing::FakeReply;

constexpr const char* kOpenAiChat = "/v1/chat/completions";
constexpr const char* kGroqChat = "/openai/v1/chat/completions";

constexpr const char* kGroqTokensLimit =
    R"({"error":{"message":"Rate limit reached for model openai/gpt-oss-120b in organization org_x service tier )"
    R"(on_demand on tokens per minute (TPM): Limit 8000, Used 7800, Requested 900. Please try again in 4.77s. )"
    R"(Need more tokens? Upgrade to Dev Tier today at https://console.groq.com/settings/billing","type":"tokens",)"
    R"("code":"rate_limit_exceeded"}})";
constexpr const char* kOpenAiRequestsLimit =
    R"({"error":{"message":"Rate limit reached for gpt-4o-mini in organization org-x on requests per min (RPM): )"
    R"(Limit 3, Used 3, Requested 1. Please try again in 20s. Visit https://platform.openai.com/account/rate-limits )"
    R"(to learn more. You can increase your rate limit by adding a payment method to your account at )"
    R"(https://platform.openai.com/account/billing.","type":"requests","param":null,"code":"rate_limit_exceeded"}})";
constexpr const char* kOpenAiQuota =
    R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.",)"
    R"("type":"insufficient_quota","param":null,"code":"insufficient_quota"}})";
constexpr const char* kUncodedBilling = R"({"error":{"message":"Please add a payment method in billing."}})";
constexpr const char* kGpt5Temperature =
    R"({"error":{"message":"Unsupported value: 'temperature' does not support 0.0 with this model. Only the )"
    R"(default (1) value is supported.","type":"invalid_request_error","param":"temperature",)"
    R"("code":"unsupported_value"}})";

std::string chat_reply(const std::string& content, const std::string& finish_reason) {
  return R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":)" +
         nlohmann::json(content).dump() + R"(},"finish_reason":)" + finish_reason +
         R"(}],"usage":{"completion_tokens":4096}})";
}

class ServiceRepliesTest : public testing::ProviderFixture {};

// A rate limit is told from an empty account by the error object's code; the text rules decide
// only for a body that names none.
TEST_F(ServiceRepliesTest, A429IsClassedByItsErrorCode) {
  struct Case {
    const char* name;
    Provider provider;
    const char* body;
    FailureClass recorded;
    bool cooling_after_two_minutes;  // a rate limit cools off for 90 s, an empty account for 1800 s
  };
  const Case cases[] = {
      {"Groq tokens per minute", Provider::groq, kGroqTokensLimit, FailureClass::rate_limited, false},
      {"OpenAI requests per minute", Provider::openai, kOpenAiRequestsLimit, FailureClass::rate_limited, false},
      {"OpenAI insufficient_quota", Provider::openai, kOpenAiQuota, FailureClass::out_of_credit, true},
      {"no code, mentions billing", Provider::openai, kUncodedBilling, FailureClass::out_of_credit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.fresh_dictation_state();
    server->route("POST", c.provider == Provider::groq ? kGroqChat : kOpenAiChat, {.status = 429, .body = c.body});
    auto cleaned = format_transcript(app(), c.provider, "key-1", "text", std::nullopt);
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error(), "Formatting request failed with HTTP status 429 Too Many Requests.");
    const auto entry = health_entry(c.provider, ServiceKind::format);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->failure, c.recorded);
    t.clock.advance(std::chrono::seconds(120));
    EXPECT_EQ(provider_cooling_off(app(), c.provider), c.cooling_after_two_minutes);
  }
}

// A reply cut at the token limit or by the content filter fails the cleanup (so the pipeline takes
// the next provider or the processed text); a finished one is the text.
TEST_F(ServiceRepliesTest, ACutOffChatReplyIsAFailedCleanup) {
  struct Case {
    const char* finish_reason;
    Result<std::string> expected;
  };
  const Case cases[] = {
      {R"("length")", fail(R"(Formatting reply was cut off (finish_reason "length").)")},
      {R"("content_filter")", fail(R"(Formatting reply was cut off (finish_reason "content_filter").)")},
      {R"("stop")", std::string("The whole text.")},
      {"null", std::string("The whole text.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finish_reason);
    server->route("POST", kGroqChat, {.status = 200, .body = chat_reply(" The whole text. ", c.finish_reason)});
    auto cleaned = format_transcript(app(), Provider::groq, "gsk-1", "the whole text", std::nullopt);
    EXPECT_EQ(cleaned, c.expected);
  }
}

// gpt-5-mini takes only its default temperature: its body has none, the models before it keep 0.
TEST_F(ServiceRepliesTest, Gpt5MiniGetsNoTemperature) {
  server->route_handler("POST", kOpenAiChat, [](const testing::RecordedRequest& r) {
    if (r.json && r.json->contains("temperature") && (*r.json)["model"] == "gpt-5-mini") {
      return FakeReply{.status = 400, .body = kGpt5Temperature};
    }
    return FakeReply{.status = 200, .body = chat_reply("Done.", R"("stop")")};
  });
  set_model_index(app(), Provider::openai, ServiceKind::format, 2);
  auto cleaned = format_transcript(app(), Provider::openai, "sk-1", "done", std::nullopt);
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned, "Done.");
  const auto sent = server->requests().at(0);
  const std::string prompt = choose_system_prompt("", std::nullopt);
  const std::string user = build_cleanup_user_message("done");
  EXPECT_EQ(sent.body, R"({"messages":[{"content":)" + nlohmann::json(prompt).dump() +
                           R"(,"role":"system"},{"content":)" + nlohmann::json(user).dump() +
                           R"(,"role":"user"}],"model":"gpt-5-mini"})");
  EXPECT_EQ(build_cleanup_request_body(Provider::openai, "gpt-4.1-mini", prompt, user),
            R"({"messages":[{"content":)" + nlohmann::json(prompt).dump() + R"(,"role":"system"},{"content":)" +
                nlohmann::json(user).dump() + R"(,"role":"user"}],"model":"gpt-4.1-mini","temperature":0.0})");
}

// A reply that trickles in holds the dictation no longer than one that never comes: it stalls,
// and the pipeline treats the provider as one that did not answer.
TEST_F(ServiceRepliesTest, AOneByteASecondReplyIsStalled) {
  platform::CurlHttpClient quick({.total_timeout = std::chrono::seconds(60),
                                  .stall_timeout = std::chrono::seconds(2),
                                  .ca_file = server->ca_file()});
  t.app().services.http = &quick;
  server->route("POST", kOpenAiChat,
                {.status = 200, .body = chat_reply("Slow.", R"("stop")"), .trickle = std::chrono::seconds(1)});
  const auto started = std::chrono::steady_clock::now();
  auto cleaned = format_transcript(app(), Provider::openai, "sk-1", "slow", std::nullopt);
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error(),
            "Formatting request failed: the server stopped responding (fewer than 100 bytes a second were sent or "
            "received for 2 seconds)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // the body takes minutes

  server->route("POST", "/v1/audio/transcriptions",
                {.status = 200, .body = R"({"text":"slow"})", .trickle = std::chrono::seconds(1)});
  auto heard = transcribe(app(), testing::sample_wav(), Provider::openai, "sk-1", {});
  ASSERT_FALSE(heard);
  EXPECT_EQ(heard.error().kind, ProviderFailureKind::unanswered) << heard.error().message;
  server->stop();
  t.app().services.http = client.get();
}

}  // namespace
}  // namespace brindlex
