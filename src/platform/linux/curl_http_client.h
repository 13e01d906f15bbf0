#pragma once
// The HTTP client over libcurl: DNS answers and TLS sessions shared by every request of the
// process, and a pool of easy handles that keep their connections, so sequential requests from
// any thread reuse one connection while concurrent requests each have a handle of their own.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/http_client.h"

namespace brindlex::platform {

struct CurlHttpClientOptions {
  std::chrono::milliseconds total_timeout = std::chrono::seconds(300);  // start to last body byte
  // A request during which nothing moves for this long (no byte sent, acknowledged or received:
  // a server that took the upload and never answers) fails then, long before the total timeout.
  // Long enough for a provider to transcribe a five-minute recording before it answers.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(30);
  // A transfer that has started and then moves fewer bytes a second than this over the stall time
  // (a reply that trickles in) fails as stalled too; 0: no such bound.
  std::size_t min_rate = 100;
  // Extra trust anchors (PEM file) in place of the system store; used by test builds only.
  std::optional<std::string> ca_file;
};

// Call once from main() before any other thread starts (libcurl's global set-up).
void init_http_globals();

// The options of the program's shared client: the defaults, and in a test build the CA file named
// by the environment variable BRINDLEX_TEST_CA_FILE and the stall time in milliseconds named by
// BRINDLEX_TEST_STALL_MS. Release builds never read those variables.
CurlHttpClientOptions default_http_client_options();

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(CurlHttpClientOptions options = default_http_client_options());
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Result<HttpResponse> perform(const HttpRequest& request) override;
  HttpOutcome perform_detailed(const HttpRequest& request) override;

 private:
  struct Shared;
  CurlHttpClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace brindlex::platform

namespace brindlex::platform {

// The process's one client (default options). Cheap to reach: its share handle is built by the
// first request, exactly once; concurrent first requests wait for that build. The shell stores
// it in Services::http at start-up.
HttpClient& process_http_client();

}  // namespace brindlex::platform
