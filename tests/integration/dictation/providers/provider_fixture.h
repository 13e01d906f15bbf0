#pragma once
// A test application whose provider addresses point at a fake TLS server that only this test's
// HTTP client trusts.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "app_core/settings_store.h"
#include "dictation/provider_health.h"
#include "platform/linux/curl_http_client.h"
#include "support/fake_http_server.h"
#include "support/test_app.h"

namespace brindlex::testing {

// The fake servers listen on 127.0.0.1: a proxy from the developer's environment must not
// stand in between.
inline void keep_requests_local() {
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

class ProviderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    keep_requests_local();
    server = std::make_unique<FakeHttpServer>(FakeHttpServer::Transport::tls);
    client = std::make_unique<platform::CurlHttpClient>(
        platform::CurlHttpClientOptions{.total_timeout = std::chrono::seconds(20), .ca_file = server->ca_file()});
    t.app().services.http = client.get();
    setenv("BRINDLEX_TEST_OPENAI_BASE", server->base_url().c_str(), 1);
    setenv("BRINDLEX_TEST_GROQ_BASE", server->base_url().c_str(), 1);
  }
  void TearDown() override {
    server->stop();
    unsetenv("BRINDLEX_TEST_OPENAI_BASE");
    unsetenv("BRINDLEX_TEST_GROQ_BASE");
  }

  App& app() { return t.app(); }

  std::optional<FailureEntry> health_entry(Provider provider, ServiceKind kind) {
    const auto copy = copy_provider_health(app());
    auto it = copy.find({provider == Provider::groq ? "Groq" : "OpenAI", kind});
    if (it == copy.end()) return std::nullopt;
    return it->second;
  }

  TestApp t;
  std::unique_ptr<FakeHttpServer> server;
  std::unique_ptr<platform::CurlHttpClient> client;
};

// A few bytes that stand for a WAV recording, NULs, CR LF and a delimiter-like "--" included.
inline std::string sample_wav() {
  static constexpr char bytes[] = "RIFF\x24\x00\x00\x00WAVEfmt \x00\x01\x02\x03\xff\xfe\r\n--";
  return std::string(bytes, sizeof bytes - 1);
}

}  // namespace brindlex::testing
