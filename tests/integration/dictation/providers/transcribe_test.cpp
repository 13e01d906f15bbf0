/*
 * Checks transcribe() against a local fake server: what it uploads, which model it asks for, and
 * how replies turn into text or an error. A typical test registers a canned reply with
 * server->route, calls transcribe, then reads the recorded requests and the provider's health
 * entry. The route has to be there before the call, since the reply is served while transcribe
 * waits. The chosen model and the health entries outlive a single call, so tests that call more
 * than once either reset that state or check what was carried over.
 */
#include "dictation/speech_to_text.h"

#include <gtest/gtest.h>

#include "dictation/vocabulary_prompt.h"
#include "provider_fixture.h"

namespace brindlex {
namespace {

using testing::FakeReply;

// Adds nothing to the fixture, which supplies app(), server, client and t; the derived name only
// gives the tests their suite name.
class TranscribeTest : public testing::ProviderFixture {};

// The two paths serve both as routes on the fake server and as the targets the upload tests
// expect, so a wrong path shows up in either place.
constexpr const char* kOpenAiPath = "/v1/audio/transcriptions";
constexpr const char* kGroqPath = "/openai/v1/audio/transcriptions";

TEST_F(TranscribeTest, OpenAiUploadShape) {
  server->route("POST", kOpenAiPath, {.status = 200, .body = R"({"text":"  hello world \n"})"});
  // "groq" differs from the built-in term "Groq" only in case, so it must be dropped as a
  // duplicate while the other two words are kept.
  const std::vector<std::string> words = {"Kubernetes", "groq", "Zanzibar"};
  auto text = transcribe(app(), testing::sample_wav(), Provider::openai, "sk-test-1", words);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "hello world");

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, kOpenAiPath);
  EXPECT_EQ(r.header("Authorization"), "Bearer sk-test-1");
  EXPECT_EQ(r.header_values("Authorization").size(), 1u);
  // libcurl can add "Expect: 100-continue" to larger uploads and then hold back the body for an
  // interim reply, so the header must be absent.
  EXPECT_FALSE(r.header("Expect"));
  // Two parts for model and file, then one part for each term: 13 built-in terms plus "Kubernetes"
  // and "Zanzibar" make 15.
  ASSERT_EQ(r.parts.size(), 2u + 15u);
  EXPECT_EQ(r.parts[0].name, "model");
  EXPECT_EQ(r.parts[0].data, "gpt-transcribe");
  EXPECT_EQ(r.parts[1].name, "file");
  EXPECT_EQ(r.parts[1].file_name, "audio.wav");
  EXPECT_EQ(r.parts[1].content_type, "audio/wav");
  EXPECT_EQ(r.parts[1].data, testing::sample_wav());
  // The order counts as well: built-in terms come first, then the user's words in the order given.
  std::vector<std::string> expected(kBuiltInTerms.begin(), kBuiltInTerms.end());
  expected.push_back("Kubernetes");
  expected.push_back("Zanzibar");
  EXPECT_EQ(r.part_values("keywords[]"), expected);
  for (std::size_t i = 2; i < r.parts.size(); ++i) EXPECT_EQ(r.parts[i].name, "keywords[]");
  EXPECT_TRUE(r.part_values("prompt").empty());
}

TEST_F(TranscribeTest, GroqUploadShapeWithThePromptField) {
  // The extra "x_groq" object shows that unknown fields in a reply do not make it invalid.
  server->route("POST", kGroqPath, {.status = 200, .body = R"({"text":"hi","x_groq":{"id":"1"}})"});
  // This setting puts the turbo model first. Without it the turbo model is only the second choice,
  // as DecommissionedBodyAlsoSwitchesModel shows.
  ASSERT_TRUE(set_setting(app(), "groq_stt_mode", "fastest"));
  const std::vector<std::string> words = {"Kubernetes"};
  auto text = transcribe(app(), testing::sample_wav(), Provider::groq, "gsk-test-2", words);
  ASSERT_TRUE(text) << text.error().message;
  const auto r = server->requests().at(0);
  EXPECT_EQ(r.target, kGroqPath);
  EXPECT_EQ(r.header("Authorization"), "Bearer gsk-test-2");
  ASSERT_EQ(r.parts.size(), 3u);
  EXPECT_EQ(r.parts[0].name, "model");
  EXPECT_EQ(r.parts[0].data, "whisper-large-v3-turbo");
  EXPECT_EQ(r.parts[1].name, "file");
  EXPECT_EQ(r.parts[2].name, "prompt");
  // Groq gets the same terms as one comma-separated sentence instead of repeated parts, so there
  // are three parts however many words are passed.
  EXPECT_EQ(r.parts[2].data,
            "Terms that may appear: Brindlex, Groq, OpenAI, API key, pay-as-you-go, follow-up, sign-off, GitHub, "
            "heading, new line, new paragraph, full stop, colon, Kubernetes");
}

// whisper-1 has no "keywords[]" field: the hint terms go as its documented prompt instead.
TEST_F(TranscribeTest, OpenAiWhisperFallbackSendsThePromptNotKeywords) {
  server->route("POST", kOpenAiPath, {.status = 200, .body = R"({"text":"hi"})"});
  // Index 0 is gpt-transcribe and index 1 is whisper-1; setting it here reaches the fallback
  // without a failed request first.
  set_model_index(app(), Provider::openai, ServiceKind::transcribe, 1);
  ASSERT_TRUE(transcribe(app(), testing::sample_wav(), Provider::openai, "sk-1", std::vector<std::string>{"Zanzibar"}));
  const auto r = server->requests().at(0);
  ASSERT_EQ(r.parts.size(), 3u);
  EXPECT_EQ(r.parts[0].name, "model");
  EXPECT_EQ(r.parts[0].data, "whisper-1");
  EXPECT_EQ(r.parts[1].name, "file");
  EXPECT_EQ(r.parts[1].data, testing::sample_wav());
  EXPECT_EQ(r.parts[2].name, "prompt");
  EXPECT_EQ(r.parts[2].data,
            "Terms that may appear: Brindlex, Groq, OpenAI, API key, pay-as-you-go, follow-up, sign-off, GitHub, "
            "heading, new line, new paragraph, full stop, colon, Zanzibar");
  EXPECT_TRUE(r.part_values("keywords[]").empty());
}

TEST_F(TranscribeTest, OpenAiSendsAtMost500Keywords) {
  server->route("POST", kOpenAiPath, {.status = 200, .body = R"({"text":"ok"})"});
  std::vector<std::string> words;
  // The cap covers built-in terms and user words together: 500 - 13 leaves room for 487 words, w0
  // to w486. The last 33 of the 520 are cut, and the built-in terms survive because they come
  // first.
  for (int i = 0; i < 520; ++i) words.push_back("w" + std::to_string(i));
  ASSERT_TRUE(transcribe(app(), testing::sample_wav(), Provider::openai, "sk-1", words));
  const auto keywords = server->requests().at(0).part_values("keywords[]");
  ASSERT_EQ(keywords.size(), 500u);
  EXPECT_EQ(keywords[12], "colon");
  EXPECT_EQ(keywords[13], "w0");
  EXPECT_EQ(keywords.back(), "w486");
}

TEST_F(TranscribeTest, SwitchedOffModelMovesToTheNextModelAndStaysThere) {
  // The 404 is served for both requests, so the first moves the call on to whisper-1 and the
  // second leaves no model to try. The error therefore names the last model asked for, not the
  // first.
  server->route("POST", kOpenAiPath, {.status = 404, .body = R"({"error":{"message":"model not found"}})"});
  auto text = transcribe(app(), testing::sample_wav(), Provider::openai, "sk-1", {});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message,
            "Transcription failed: the provider has switched off the model Brindlex asked for (whisper-1).");
  EXPECT_EQ(text.error().kind, ProviderFailureKind::model_off);
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].part_values("model"), std::vector<std::string>{"gpt-transcribe"});
  EXPECT_EQ(requests[1].part_values("model"), std::vector<std::string>{"whisper-1"});
  // The index stays on the last model instead of wrapping round to 0 or running past the end.
  EXPECT_EQ(model_index(app(), Provider::openai, ServiceKind::transcribe), 1u);
  EXPECT_EQ(health_entry(Provider::openai, ServiceKind::transcribe)->failure, FailureClass::unavailable);

  // Forgetting the earlier requests makes at(0) below the first request of the new call, which
  // must go straight to whisper-1 without trying gpt-transcribe again.
  server->clear_requests();
  server->route("POST", kOpenAiPath, {.status = 200, .body = R"({"text":"back"})"});
  EXPECT_EQ(transcribe(app(), testing::sample_wav(), Provider::openai, "sk-1", {}).value_or("(failed)"), "back");
  EXPECT_EQ(server->requests().at(0).part_values("model"), std::vector<std::string>{"whisper-1"});
  EXPECT_FALSE(health_entry(Provider::openai, ServiceKind::transcribe));
}

TEST_F(TranscribeTest, DecommissionedBodyAlsoSwitchesModel) {
  // The replies are served in order, one per request: a 400 whose error code marks the model as
  // gone, then a success for the retry within the same transcribe call.
  server->route_sequence("POST", kGroqPath,
                         {{.status = 400, .body = R"({"error":{"code":"model_decommissioned"}})"},
                          {.status = 200, .body = R"({"text":"second model"})"}});
  auto text = transcribe(app(), testing::sample_wav(), Provider::groq, "gsk-1", {});
  EXPECT_EQ(text.value_or("(failed)"), "second model");
  EXPECT_EQ(server->requests().at(1).part_values("model"), std::vector<std::string>{"whisper-large-v3-turbo"});
  EXPECT_FALSE(health_entry(Provider::groq, ServiceKind::transcribe));  // the success cleared it
}

TEST_F(TranscribeTest, ErrorStatusesAndTheirHealthEntries) {
  struct Case {
    int status;
    std::string body;
    std::string message;
    std::optional<FailureClass> recorded;
  };
  // The status alone does not decide the health entry: a 429 counts as out of credit when its body
  // speaks of billing and as rate limited otherwise. Server errors and redirects record nothing.
  const std::vector<Case> cases = {
      {401, "{}", "Your Groq key was not accepted — check it in AI & API.", FailureClass::key_rejected},
      {402, "", "Transcription request failed with HTTP status 402 Payment Required.", FailureClass::out_of_credit},
      {429, R"({"error":"check your billing"})", "Transcription request failed with HTTP status 429 Too Many Requests.",
       FailureClass::out_of_credit},
      {429, "slow down", "Transcription request failed with HTTP status 429 Too Many Requests.",
       FailureClass::rate_limited},
      {503, "", "Transcription request failed with HTTP status 503 Service Unavailable.", std::nullopt},
      {500, "oops", "Transcription request failed with HTTP status 500 Internal Server Error.", std::nullopt},
      {599, "", "Transcription request failed with HTTP status 599 <unknown status code>.", std::nullopt},
      {302, "", "Transcription request failed with HTTP status 302 Found.", std::nullopt},
  };
  for (const auto& c : cases) {
    // Rows must not see each other's entries: the 503 row expects none right after a row that
    // recorded rate_limited.
    t.fresh_dictation_state();
    server->clear_requests();
    server->route("POST", kGroqPath, {.status = c.status, .body = c.body});
    auto text = transcribe(app(), testing::sample_wav(), Provider::groq, "gsk-1", {});
    ASSERT_FALSE(text) << c.status;
    EXPECT_EQ(text.error().message, c.message);
    EXPECT_EQ(text.error().kind, ProviderFailureKind::other) << c.status;
    const auto entry = health_entry(Provider::groq, ServiceKind::transcribe);
    // A missing entry is mapped to nullopt so that "nothing recorded" can be compared in the same
    // way as a recorded class.
    EXPECT_EQ(entry ? std::optional(entry->failure) : std::nullopt, c.recorded) << c.status;
    // One request means that these statuses cause no retry and no change of model, and that the
    // 302 is not followed.
    EXPECT_EQ(server->request_count(), 1u) << c.status;
  }
}

TEST_F(TranscribeTest, SuccessfulRepliesThatAreNotUsable) {
  struct Case {
    std::string body;
    std::string message_start;
  };
  // Only the start of the message is compared, because the parser adds positions after it. A blank
  // text is valid JSON but counts as silence, and a repeated "text" field is refused rather than
  // letting one of the values win.
  const std::vector<Case> cases = {
      {R"({"text":" "})", "No speech was detected — try speaking a little louder."},
      {R"({"duration":2.5})", "Transcription response was invalid: missing field `text` at line 1 column"},
      {R"({"text":"a","text":"b"})", "Transcription response was invalid: duplicate field `text`"},
      {R"({"text":null})", "Transcription response was invalid: invalid type: null, expected a string"},
      {"<html>busy</html>", "Transcription response was invalid: "},
      {R"({"text":"a"}garbage)", "Transcription response was invalid: trailing characters"},
      {"", "Transcription response was invalid: EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    t.fresh_dictation_state();
    t.clock.set_unix_seconds(100);
    // A failure is planted first so that the check at the end of the loop proves it was cleared. A
    // 200 clears it even though the call fails, since the provider did answer.
    mark_provider_failure(app(), Provider::openai, ServiceKind::transcribe, FailureClass::rate_limited);
    server->route("POST", kOpenAiPath, {.status = 200, .body = c.body});
    auto text = transcribe(app(), testing::sample_wav(), Provider::openai, "sk-1", {});
    ASSERT_FALSE(text) << c.body;
    EXPECT_TRUE(text.error().message.starts_with(c.message_start)) << text.error().message;
    EXPECT_FALSE(health_entry(Provider::openai, ServiceKind::transcribe)) << c.body;
  }
}

TEST_F(TranscribeTest, NoReplyIsATransportFailureAndRecordsNothing) {
  // The client gives up after 500 ms while the reply is held back for 3 s. It is given the
  // server's CA file so that it can still accept that server's certificate.
  client = std::make_unique<platform::CurlHttpClient>(
      platform::CurlHttpClientOptions{.total_timeout = std::chrono::milliseconds(500), .ca_file = server->ca_file()});
  // services.http is a plain pointer, so it has to be moved to the new client before the next
  // request.
  app().services.http = client.get();
  server->route("POST", kOpenAiPath, {.status = 200, .body = R"({"text":"late"})", .delay = std::chrono::seconds(3)});
  auto text = transcribe(app(), testing::sample_wav(), Provider::openai, "sk-1", {});
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().message.starts_with("Transcription request failed: ")) << text.error().message;
  EXPECT_EQ(text.error().kind, ProviderFailureKind::unanswered);
  // No answer says nothing about the key, the credit or the model, so no health entry may appear.
  EXPECT_TRUE(copy_provider_health(app()).empty());

  // The second way to get no reply: the connection itself fails, where before it was made and then
  // timed out. Both must give the same kind of error.
  server->stop();  // nothing listens any more
  text = transcribe(app(), testing::sample_wav(), Provider::openai, "sk-1", {});
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().message.starts_with("Transcription request failed: ")) << text.error().message;
  EXPECT_EQ(text.error().kind, ProviderFailureKind::unanswered);
  EXPECT_TRUE(copy_provider_health(app()).empty());
}

TEST_F(TranscribeTest, AKeyThatCannotStandInAHeaderIsRefusedBeforeSending) {
  // The space makes the key unfit for the Authorization header. The error must not repeat any of
  // the key, as messages can end up on screen or in a log.
  auto refused = transcribe(app(), testing::sample_wav(), Provider::openai, "sk-bad key", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.find("sk-bad"), std::string::npos);
  EXPECT_EQ(server->request_count(), 0u);
}

}  // namespace
}  // namespace brindlex
