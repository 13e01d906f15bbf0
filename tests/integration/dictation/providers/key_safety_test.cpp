// The API keys of a whole dictation's worth of requests — successes, failovers and failures —
// appear only in the Authorization header of requests to their own provider: never in a URL, a
// body, a message or the log.
#include <gtest/gtest.h>

#include "app_core/log_file.h"
#include "dictation/api_key_commands.h"
#include "dictation/cleanup_request.h"
#include "dictation/model_check.h"
#include "dictation/speech_to_text.h"
#include "provider_fixture.h"

namespace brindlex {
namespace {

using testing::FakeReply;

class KeySafetyTest : public testing::ProviderFixture {};

const std::string kOpenAiKey = "sk-proj-SECRETopenai0123456789";
const std::string kGroqKey = "gsk_SECRETgroq9876543210";

TEST_F(KeySafetyTest, KeysAppearOnlyInTheirOwnAuthorizationHeader) {
  // The keys go in through the save command rather than straight into the settings, so whatever
  // that command logs is searched as well.
  ASSERT_TRUE(save_api_key(app(), "openai", kOpenAiKey));
  ASSERT_TRUE(save_api_key(app(), "groq", kGroqKey));
  ASSERT_TRUE(set_provider(app(), "openai"));

  // Transcription: OpenAI fails with a switched-off model twice, Groq answers.
  server->route("POST", "/v1/audio/transcriptions", {.status = 404, .body = R"({"error":"model_not_found"})"});
  server->route("POST", "/openai/v1/audio/transcriptions", {.status = 200, .body = R"({"text":"hello there"})"});
  // Cleanup: OpenAI rate-limited, Groq rejects the key, then OpenAI times out.
  server->route_sequence(
      "POST", "/v1/chat/completions",
      {{.status = 429, .body = "slow down"}, {.status = 200, .body = "{}", .delay = std::chrono::seconds(3)}});
  server->route("POST", "/openai/v1/chat/completions", {.status = 401, .body = R"({"error":"invalid_api_key"})"});
  server->route("GET", "/v1/models", {.status = 200, .body = R"({"data":[{"id":"whisper-1"}]})"});
  server->route("GET", "/openai/v1/models", {.status = 200, .body = R"({"data":[{"id":"whisper-large-v3"}]})"});

  std::vector<std::string> messages;
  // Collects any text a call hands back, whether success or failure. The calls return different
  // types, so the branches are picked at compile time: a value is kept only if it converts to a
  // string, and an error is either a struct with a message or the string itself.
  auto note = [&](const auto& result) {
    if (result) {
      if constexpr (requires { std::string(*result); }) messages.push_back(std::string(*result));
    } else if constexpr (requires { result.error().message; }) {
      messages.push_back(result.error().message);
    } else {
      messages.push_back(result.error());
    }
  };

  auto resolved = resolve_provider(app());
  ASSERT_TRUE(resolved);
  const std::vector<std::string> words = {"Kubernetes"};
  note(transcribe(app(), testing::sample_wav(), resolved->provider, resolved->key, words));
  // The chosen provider is OpenAI, so resolving yields only that key; the Groq key is fetched
  // separately to play the failover by hand.
  auto other = get_api_key(app(), Provider::groq);
  ASSERT_TRUE(other);
  note(transcribe(app(), testing::sample_wav(), Provider::groq, *other, words));
  note(format_transcript(app(), Provider::openai, resolved->key, "hello there", std::nullopt));
  note(format_transcript(app(), Provider::groq, *other, "hello there", std::nullopt));
  // The 500 ms limit is well below the 3 s delay of the second queued chat reply, so the next
  // cleanup times out. The assignment destroys the former client, so services.http must be
  // repointed before another request is made.
  client = std::make_unique<platform::CurlHttpClient>(
      platform::CurlHttpClientOptions{.total_timeout = std::chrono::milliseconds(500), .ca_file = server->ca_file()});
  app().services.http = client.get();
  note(format_transcript(app(), Provider::openai, resolved->key, "hello there", std::nullopt));
  run_model_check_pass(app());
  auto health = get_api_health(app());
  ASSERT_TRUE(health);
  if (health->summary) messages.push_back(*health->summary);
  if (health->banner) messages.push_back(*health->banner);
  const auto status = api_key_status(app());
  messages.push_back(records::to_json_value(status).dump());
  // Refusals of unusable keys never echo them either.
  note(save_api_key(app(), "openai", kOpenAiKey + "\u00e9"));
  note(transcribe(app(), testing::sample_wav(), Provider::openai, kOpenAiKey + " x", words));

  // Guards against a pass with nothing to search; the same goes for the log and request checks
  // below.
  ASSERT_GE(messages.size(), 7u);
  const std::string log = t.log_text();
  EXPECT_FALSE(log.empty());
  for (const std::string& key : {kOpenAiKey, kGroqKey}) {
    // Twelve characters from index 4 on. That skips the four-character prefix of the Groq key, and
    // the two fragments differ, so a match tells which key leaked.
    const std::string fragment = key.substr(4, 12);  // enough to spot a partial copy
    EXPECT_EQ(log.find(fragment), std::string::npos) << "log holds a key";
    for (const auto& message : messages) EXPECT_EQ(message.find(fragment), std::string::npos) << message;
  }

  const auto requests = server->requests();
  // Two OpenAI transcription attempts, one Groq transcription, three cleanups and two model lists
  // make eight.
  ASSERT_GE(requests.size(), 8u);
  for (const auto& r : requests) {
    // The /openai/ prefix marks a Groq request: Groq's paths start with /openai/v1, while OpenAI's
    // own start with /v1.
    const bool groq = r.path.starts_with("/openai/");
    const std::string own = groq ? kGroqKey : kOpenAiKey;
    const std::string foreign = groq ? kOpenAiKey : kGroqKey;
    // Comparing the full list of values also catches a second Authorization header.
    EXPECT_EQ(r.header_values("Authorization"), std::vector<std::string>{"Bearer " + own}) << r.target;
    EXPECT_EQ(r.target.find(own.substr(4, 12)), std::string::npos);
    EXPECT_EQ(r.body.find(own.substr(4, 12)), std::string::npos) << r.target;
    // The other provider's key is looked for in every header, Authorization included; the
    // request's own key is allowed in that one alone.
    for (const auto& [name, value] : r.headers) {
      EXPECT_EQ(value.find(foreign.substr(4, 12)), std::string::npos) << name;
      if (name != "Authorization") {
        EXPECT_EQ(value.find(own.substr(4, 12)), std::string::npos) << name;
      }
    }
    EXPECT_TRUE(r.tls);
  }
}

}  // namespace
}  // namespace brindlex
