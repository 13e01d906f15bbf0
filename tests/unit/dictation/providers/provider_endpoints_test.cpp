/*
 * These tests fix the service addresses for each provider and the rule that a key is attached only
 * to a request for its own service. Environment variables can replace a provider's base address,
 * and that changes both the built URLs and the addresses accepted for a key. The last test covers
 * the status text used for HTTP codes.
 */
#include "dictation/provider_endpoints.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace brindlex {
namespace {

class ProviderEndpointsTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the overrides are removed before each test
  // and, through TearDown, after it.
  void SetUp() override {
    unsetenv("BRINDLEX_TEST_OPENAI_BASE");
    unsetenv("BRINDLEX_TEST_GROQ_BASE");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(ProviderEndpointsTest, ProductionAddresses) {
  EXPECT_EQ(transcription_url(Provider::openai), "https://api.openai.com/v1/audio/transcriptions");
  EXPECT_EQ(transcription_url(Provider::groq), "https://api.groq.com/openai/v1/audio/transcriptions");
  EXPECT_EQ(chat_completions_url(Provider::openai), "https://api.openai.com/v1/chat/completions");
  EXPECT_EQ(chat_completions_url(Provider::groq), "https://api.groq.com/openai/v1/chat/completions");
  EXPECT_EQ(model_list_url(Provider::openai), "https://api.openai.com/v1/models");
  EXPECT_EQ(model_list_url(Provider::groq), "https://api.groq.com/openai/v1/models");
}

TEST_F(ProviderEndpointsTest, TestBuildsMayRedirectTheBase) {
  // The trailing slash is dropped before the path is joined, so the result has no double slash.
  // Only Groq's base changes.
  setenv("BRINDLEX_TEST_GROQ_BASE", "http://127.0.0.1:5555/", 1);
  EXPECT_EQ(transcription_url(Provider::groq), "http://127.0.0.1:5555/openai/v1/audio/transcriptions");
  EXPECT_EQ(transcription_url(Provider::openai), "https://api.openai.com/v1/audio/transcriptions");
}

TEST_F(ProviderEndpointsTest, KeyGoesOnlyInTheAuthorizationHeaderToItsOwnService) {
  auto request = authorized_request(Provider::openai, "POST", "https://api.openai.com/v1/models", "sk-abc");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url, "https://api.openai.com/v1/models");
  ASSERT_EQ(request->headers.size(), 1u);
  EXPECT_EQ(request->headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer sk-abc"}));

  // Each address resembles the right one but differs in host or scheme, or carries it only in the
  // query. A plain prefix test on the host name would accept two of them.
  for (std::string url : {"https://api.groq.com/openai/v1/models", "http://api.openai.com/v1/models",
                          "https://api.openai.com.evil.example/v1", "https://api.openai.comx/v1",
                          "https://evil.example/?https://api.openai.com"}) {
    auto refused = authorized_request(Provider::openai, "POST", url, "sk-abc");
    ASSERT_FALSE(refused) << url;
    // The error text may be shown or logged, so it must not contain the key.
    EXPECT_EQ(refused.error().find("sk-abc"), std::string::npos);
  }
  setenv("BRINDLEX_TEST_OPENAI_BASE", "http://127.0.0.1:5555", 1);
  EXPECT_TRUE(authorized_request(Provider::openai, "GET", "http://127.0.0.1:5555/v1/models", "sk-abc"));
  // Port 55556 begins with the digits of 5555, so the port has to match in full.
  EXPECT_FALSE(authorized_request(Provider::openai, "GET", "http://127.0.0.1:55556/v1/models", "sk-abc"));
  // An override for OpenAI does not open the same address to Groq's key.
  EXPECT_FALSE(authorized_request(Provider::groq, "GET", "http://127.0.0.1:5555/v1/models", "sk-abc"));
}

TEST_F(ProviderEndpointsTest, KeysOutsideVisibleAsciiAreNeverPlacedInAHeader) {
  // The explicit length 5 keeps the embedded NUL and the x after it; without it the string would
  // end at "sk-". The line break row matters because a CR LF would start a new header.
  const std::vector<std::string> keys = {
      "", "sk abc", "sk-\xC3\xA9", "sk-\r\nX-Evil: 1", std::string("sk-\0x", 5), "sk-\x7f"};
  for (const std::string& key : keys) {
    EXPECT_FALSE(is_valid_api_key_text(key));
    auto refused = authorized_request(Provider::openai, "GET", "https://api.openai.com/v1/models", key);
    EXPECT_FALSE(refused);
  }
  // Includes "!" and "~", the first and last visible ASCII characters, so both ends of the range
  // are accepted.
  EXPECT_TRUE(is_valid_api_key_text("sk-proj-AZaz09_-~!"));
}

TEST(HttpStatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
  EXPECT_EQ(http_status_text(418), "418 I'm a teapot");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace brindlex
