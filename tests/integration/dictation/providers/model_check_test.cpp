/*
 * Checks how the lists of models that providers offer change the model in use and the health map.
 * A test stores keys, sets the reply to each provider's model list request and runs one pass, then
 * reads the model index, the health entries, the log and the recorded requests. The last test
 * drives the same pass from timers, with a fake clock in place of real waiting.
 */
#include "dictation/model_check.h"

#include <gtest/gtest.h>

#include "provider_fixture.h"
#include "support/fake_runtime.h"

namespace brindlex {
namespace {

using testing::FakeReply;

class ModelCheckTest : public testing::ProviderFixture {
 protected:
  // Serves a model list in the shape the providers use: an object whose data array holds one
  // object per id.
  void offer(const char* path, const std::vector<std::string>& ids) {
    nlohmann::json data = nlohmann::json::array();
    for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}});
    server->route("GET", path, {.status = 200, .body = nlohmann::json{{"object", "list"}, {"data", data}}.dump()});
  }
  void keys() {
    ASSERT_TRUE(set_setting(app(), "openai_api_key", "sk-check"));
    ASSERT_TRUE(set_setting(app(), "groq_api_key", "gsk-check"));
  }
};

constexpr const char* kOpenAiModels = "/v1/models";
constexpr const char* kGroqModels = "/openai/v1/models";

// Of the seven elements only two are objects with a string id. The number, the bare string, the
// null, the numeric id and the object without an id are passed over without an error.
TEST(CollectModelIds, KeepsStringIdsOfObjectsInOrder) {
  const auto data = nlohmann::json::parse(R"([{"id":"a"},5,{"id":7},{"name":"b"},"c",{"id":"d","x":1},null])");
  EXPECT_EQ(collect_model_ids(data), (std::vector<std::string>{"a", "d"}));
}

TEST_F(ModelCheckTest, RetiredPreferredModelIsReplacedAndLogged) {
  keys();
  // Groq's list lacks whisper-large-v3 but has the turbo model, so the transcription index moves
  // from 0 to 1. The formatting model is still listed and stays at 0.
  offer(kOpenAiModels, {"gpt-transcribe", "whisper-1", "gpt-4o-mini"});
  offer(kGroqModels, {"whisper-large-v3-turbo", "openai/gpt-oss-120b"});
  run_model_check_pass(app());
  EXPECT_EQ(model_index(app(), Provider::groq, ServiceKind::transcribe), 1u);
  EXPECT_EQ(model_index(app(), Provider::groq, ServiceKind::format), 0u);
  EXPECT_NE(t.log_text().find("] Groq has retired whisper-large-v3; using whisper-large-v3-turbo instead\n"),
            std::string::npos)
      << t.log_text();
  const auto requests = server->requests();
  // One list per provider serves both transcription and formatting.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kOpenAiModels);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-check");
  EXPECT_EQ(requests[1].target, kGroqModels);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer gsk-check");
}

TEST_F(ModelCheckTest, NoUsableModelMarksTheKindUnavailable) {
  keys();
  // The upper-case id must not count as gpt-4o-mini: ids are compared exactly, which leaves OpenAI
  // without a formatting model.
  offer(kOpenAiModels, {"gpt-transcribe", "GPT-4O-MINI", "dall-e-3"});
  offer(kGroqModels, {"whisper-large-v3", "openai/gpt-oss-120b"});
  // Starting from 2 rather than the default makes an unwanted reset to 0 visible.
  set_model_index(app(), Provider::openai, ServiceKind::format, 2);
  run_model_check_pass(app());
  EXPECT_NE(t.log_text().find("] OpenAI no longer offers any model Brindlex can use for Format\n"), std::string::npos)
      << t.log_text();
  EXPECT_EQ(health_entry(Provider::openai, ServiceKind::format)->failure, FailureClass::unavailable);
  EXPECT_EQ(model_index(app(), Provider::openai, ServiceKind::format), 2u);  // left as it was
  EXPECT_FALSE(health_entry(Provider::openai, ServiceKind::transcribe));
}

TEST_F(ModelCheckTest, PreferredModelOfferedAgainResetsTheIndexSilently) {
  keys();
  offer(kOpenAiModels, {"gpt-transcribe", "whisper-1", "gpt-4o-mini"});
  offer(kGroqModels, {"whisper-large-v3", "openai/gpt-oss-120b"});
  // Sets up the state a switched-off model leaves behind, a moved index and an unavailable entry.
  // The pass has to undo both, without a log line.
  advance_model(app(), Provider::groq, ServiceKind::format);
  mark_provider_failure(app(), Provider::groq, ServiceKind::format, FailureClass::unavailable);
  run_model_check_pass(app());
  EXPECT_EQ(model_index(app(), Provider::groq, ServiceKind::format), 0u);
  EXPECT_FALSE(health_entry(Provider::groq, ServiceKind::format));
  EXPECT_EQ(t.log_text(), "");
}

TEST_F(ModelCheckTest, UnusableListsChangeNothing) {
  keys();
  // The 401 reply carries a well-formed list with no usable model. If its status were ignored, the
  // kinds would be marked unavailable, so an empty health map proves that the status is checked
  // first.
  const std::vector<FakeReply> replies = {
      {.status = 200, .body = R"({"data":[]})"},
      {.status = 200, .body = R"({"object":"list"})"},
      {.status = 200, .body = R"({"data":{"id":"gpt-4o-mini"}})"},
      {.status = 200, .body = "not json"},
      {.status = 401, .body = R"({"data":[{"id":"x"}]})"},
      {.status = 500, .body = ""},
  };
  for (const auto& reply : replies) {
    t.fresh_dictation_state();
    // Set after the reset, and to 1 rather than 0, so that a pass that touched the index would
    // show.
    set_model_index(app(), Provider::openai, ServiceKind::transcribe, 1);
    server->route("GET", kOpenAiModels, reply);
    server->route("GET", kGroqModels, reply);
    run_model_check_pass(app());
    EXPECT_TRUE(copy_provider_health(app()).empty()) << reply.body;
    EXPECT_EQ(model_index(app(), Provider::openai, ServiceKind::transcribe), 1u) << reply.body;
  }
  EXPECT_EQ(t.log_text(), "");
}

TEST_F(ModelCheckTest, ProvidersWithoutKeysAreNotAsked) {
  run_model_check_pass(app());
  EXPECT_EQ(server->request_count(), 0u);
  // A key from the environment is enough to be asked. The count goes from 0 to 1, as Groq still
  // has no key.
  t.environment.set("OPENAI_API_KEY", "sk-env");
  offer(kOpenAiModels, {"gpt-transcribe", "gpt-4o-mini"});
  run_model_check_pass(app());
  ASSERT_EQ(server->request_count(), 1u);
  EXPECT_EQ(server->requests()[0].header("Authorization"), "Bearer sk-env");
}

TEST_F(ModelCheckTest, RunsTwentySecondsAfterStartThenDaily) {
  keys();
  offer(kOpenAiModels, {"gpt-transcribe", "gpt-4o-mini"});
  offer(kGroqModels, {"whisper-large-v3", "openai/gpt-oss-120b"});
  testing::FakeRuntime runtime(testing::FakeRuntime::Mode::Inline);
  app().services.runtime = &runtime;
  spawn_model_check(app());
  // Time moves only through advance, so both sides of each limit can be tested: nothing at 19,999
  // ms and one request per provider at 20,000 ms. The daily run is checked the same way, one
  // millisecond before and at 24 hours.
  runtime.advance(std::chrono::milliseconds(19'999));
  EXPECT_EQ(server->request_count(), 0u);
  runtime.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(server->request_count(), 2u);
  runtime.advance(std::chrono::hours(24) - std::chrono::milliseconds(1));
  EXPECT_EQ(server->request_count(), 2u);
  runtime.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(server->request_count(), 4u);
  // Each run leaves exactly one timer for the next, so they do not pile up.
  EXPECT_EQ(runtime.pending_timers(), 1u);
  // The runtime is a local that is destroyed before the fixture's app, so the app must not keep a
  // pointer to it.
  app().services.runtime = nullptr;
}

}  // namespace
}  // namespace brindlex
