/*
 * These tests call the provider commands by name through the command table, as a caller with JSON
 * arguments would. They check registration, argument handling and the shape of each reply. The
 * commands answer through a callback run by a fake runtime in inline mode, so the answer is there
 * as soon as the call returns.
 */
#include <gtest/gtest.h>

#include "app_core/command_table.h"
#include "dictation/api_key_commands.h"
#include "dictation/provider_health.h"
#include "support/fake_runtime.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

// The outer optional stays empty if the callback never ran; the inner Result tells success from
// failure.
struct Answer {
  std::optional<Result<CommandValue>> result;
};

// The callback writes to a local by reference, so it must run before this function returns. That
// holds only because the runtime works inline.
Answer call(const CommandTable& table, App& app, std::string_view name, CommandValue args) {
  Answer answer;
  EXPECT_TRUE(table.invoke(app, name, args, [&](Result<CommandValue> result) { answer.result = std::move(result); }));
  return answer;
}

TEST(ProviderCommands, RegisteredWithTheirArgumentsAndReplies) {
  testing::TestApp t;
  testing::FakeRuntime runtime(testing::FakeRuntime::Mode::Inline);  // the commands answer from it
  t.app().services.runtime = &runtime;
  CommandTable table;
  register_provider_commands(table);
  for (std::string_view name : {"save_api_key", "clear_api_key", "set_provider", "api_key_status", "get_api_health"}) {
    EXPECT_TRUE(table.contains(name)) << name;
  }

  auto saved = call(table, t.app(), "save_api_key", {{"provider", "groq"}, {"key", " gsk-0123456789abcdef "}});
  ASSERT_TRUE(saved.result && *saved.result);
  // A command with nothing to return answers with JSON null, not with an empty result.
  EXPECT_EQ(**saved.result, CommandValue(nullptr));
  EXPECT_EQ(t.credentials.secret("groq_api_key"), "gsk-0123456789abcdef");

  auto empty = call(table, t.app(), "save_api_key", {{"provider", "groq"}, {"key", "  "}});
  ASSERT_TRUE(empty.result);
  EXPECT_EQ(empty.result->error(), "API key is empty");

  auto missing = call(table, t.app(), "save_api_key", {{"provider", "groq"}});
  ASSERT_TRUE(missing.result);
  // A missing argument must come back as a failed answer through the callback; its wording is left
  // open.
  EXPECT_FALSE(*missing.result);

  ASSERT_TRUE(call(table, t.app(), "set_provider", {{"provider", "GROQ"}}).result.value());
  auto status = call(table, t.app(), "api_key_status", CommandValue::object());
  ASSERT_TRUE(status.result && *status.result);
  // The mask comes from the trimmed key saved first, so the refused blank key did not replace it.
  EXPECT_EQ((*status.result)->dump(),
            R"({"active":"groq","openai_set":false,"groq_set":true,"openai_masked":null,"groq_masked":"gsk-…cdef"})");

  auto health = call(table, t.app(), "get_api_health", CommandValue::object());
  ASSERT_TRUE(health.result && *health.result);
  EXPECT_EQ((*health.result)->dump(), R"({"summary":null,"banner":null})");

  ASSERT_TRUE(call(table, t.app(), "clear_api_key", {{"provider", "groq"}}).result.value());
  EXPECT_FALSE(t.credentials.contains("groq_api_key"));
}

}  // namespace
}  // namespace brindlex
