/*
 * Sends requests through the libcurl client to a fake server on this machine and checks both what
 * the caller gets back and what reached the server. Most tests give the server a canned reply for
 * a route, build a client that accepts the server's test certificate and call perform; the
 * recorded requests and connection counts then show what went over the wire. perform_detailed
 * serves where the kind of failure matters. The last tests cover the client shared by the process
 * and the options taken from environment variables, which hold for the whole process and are
 * therefore cleared again.
 */
#include "platform/linux/curl_http_client.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app_core/shared_http_client.h"
#include "provider_fixture.h"
#include "support/fake_http_server.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;

// Certificates are still checked, but against the fake server's own CA. The total of 20 s also
// limits how long a hanging request can hold up a test.
platform::CurlHttpClient trusting_client(const FakeHttpServer& server) {
  testing::keep_requests_local();
  return platform::CurlHttpClient({.total_timeout = std::chrono::seconds(20), .ca_file = server.ca_file()});
}

// The method stays at its default, which the GET routes answer; tests that post start from this
// and set the method themselves.
platform::HttpRequest get(const std::string& url) {
  platform::HttpRequest request;
  request.url = url;
  return request;
}

TEST(CurlHttpClient, SequentialRequestsFromDifferentThreadsShareOneConnection) {
  FakeHttpServer server(FakeHttpServer::Transport::tls);
  server.route("GET", "/ping", {.status = 200, .body = "pong"});
  auto client = trusting_client(server);
  // Each thread is joined before the next one starts, so requests never overlap and one connection
  // is enough. Connections kept per thread would make four.
  for (int i = 0; i < 4; ++i) {
    // Starts as a failure, so a worker that stored no reply cannot pass the check below.
    Result<platform::HttpResponse> reply = fail("not run");
    std::thread worker([&] { reply = client.perform(get(server.base_url() + "/ping")); });
    worker.join();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "pong");
  }
  EXPECT_EQ(server.connection_count(), 1u);
  for (const auto& request : server.requests()) EXPECT_EQ(request.connection, 1u);
}

TEST(CurlHttpClient, ConcurrentRequestsAllComplete) {
  FakeHttpServer server(FakeHttpServer::Transport::tls);
  // The delay keeps each request open long enough for the six to overlap.
  server.route("GET", "/slow", {.status = 200, .body = "ok", .delay = std::chrono::milliseconds(100)});
  auto client = trusting_client(server);
  std::vector<std::thread> workers;
  // Workers count their successes and the test's own thread does the checking: a failed ASSERT
  // inside a worker would only leave that worker's function.
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 6; ++i) {
    workers.emplace_back([&] {
      auto reply = client.perform(get(server.base_url() + "/slow"));
      if (reply && reply->status == 200 && reply->body == "ok") ++succeeded;
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(succeeded, 6);
}

TEST(CurlHttpClient, ConcurrentRequestsKeepReusingTheirConnections) {
  FakeHttpServer server(FakeHttpServer::Transport::tls);
  server.route("GET", "/slow", {.status = 200, .body = "ok", .delay = std::chrono::milliseconds(20)});
  auto client = trusting_client(server);
  // 4 threads with 6 requests each make 24 requests, which have to fit on at most 4 connections.
  constexpr int kThreads = 4, kEach = 6;
  std::vector<std::thread> workers;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < kThreads; ++i) {
    workers.emplace_back([&] {
      for (int n = 0; n < kEach; ++n) {
        auto reply = client.perform(get(server.base_url() + "/slow"));
        if (reply && reply->status == 200 && reply->body == "ok") ++succeeded;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(succeeded, kThreads * kEach);
  // At most one connection per request running at the same time, each kept for the next.
  EXPECT_LE(server.connection_count(), static_cast<std::size_t>(kThreads));
  // Afterwards, one request after another on a warm connection.
  const std::size_t before = server.connection_count();
  // The workers are done, so a kept connection is idle, and requests made one by one must not open
  // another.
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(client.perform(get(server.base_url() + "/slow")));
  EXPECT_EQ(server.connection_count(), before);
}

// A transfer that stops moving, or only trickles, fails after the stall time; one that keeps
// moving at a slow but real rate runs to its end.
TEST(CurlHttpClient, AStalledTransferFailsSoonAndASlowOneCompletes) {
  struct Case {
    const char* name;
    FakeReply reply;
    // Size of the request body; with 0 the case is about the reply alone.
    std::size_t upload_bytes;
    // Pause between the server's reads of the request body, which holds back how fast the client
    // can send.
    std::chrono::milliseconds read_pause;
    bool succeeds;
  };
  // The slow cases must outlast the stall time of 3 s and still move more than 100 bytes a second:
  // 2000 bytes at one per 2 ms take about 4 s, at about 500 bytes a second. The failing cases move
  // nothing at all or about one byte a second.
  const Case cases[] = {
      {"takes the upload, never answers",
       {.status = 200, .body = "late", .delay = std::chrono::seconds(20)},
       200'000,
       std::chrono::milliseconds(0),
       false},
      {"answers the head, then the body stops",
       {.status = 200, .body = "x", .trickle = std::chrono::seconds(20), .endless = true},
       0,
       std::chrono::milliseconds(0),
       false},
      // About 4 s for 3.2 MB, longer than the stall time, with bytes moving all along.
      {"slow upload", {.status = 200, .body = "ok"}, 3'200'000, std::chrono::milliseconds(20), true},
      {"slow reply",
       {.status = 200, .body = std::string(2000, 'a'), .trickle = std::chrono::milliseconds(2)},
       0,
       std::chrono::milliseconds(0),
       true},
      {"a reply that trickles one byte a second",
       {.status = 200, .body = "x", .trickle = std::chrono::seconds(1), .endless = true},
       0,
       std::chrono::milliseconds(0),
       false},
      {"takes the upload, then trickles",
       {.status = 200, .body = "x", .trickle = std::chrono::seconds(1), .endless = true},
       200'000,
       std::chrono::milliseconds(0),
       false},
  };
  // The stall time leaves a starved test server (a busy machine) room to miss a beat or two.
  constexpr auto kStall = std::chrono::seconds(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own server and client, so no connection is carried over from the case
    // before.
    FakeHttpServer server(FakeHttpServer::Transport::tls);
    server.route("POST", "/upload", c.reply);
    server.pace_body_reads(c.read_pause);
    testing::keep_requests_local();
    // The total limit lies far above the stall time, so a failing case ends through the stall and
    // not through the total.
    platform::CurlHttpClient client(
        {.total_timeout = std::chrono::seconds(20), .stall_timeout = kStall, .ca_file = server.ca_file()});
    platform::HttpRequest request;
    request.method = "POST";
    request.url = server.base_url() + "/upload";
    request.body = std::string(c.upload_bytes, 'u');
    const auto started = std::chrono::steady_clock::now();
    auto reply = client.perform(request);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.succeeds) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->body, c.reply.body);
      EXPECT_GT(took, kStall);  // it really was slower than the stall time
    } else {
      ASSERT_FALSE(reply);
      // One byte a second is too slow but not silent, so it has its own message. The case with 20
      // s between bytes moves nothing within the stall time and gets the other one.
      const bool trickles = c.reply.trickle == std::chrono::seconds(1);
      EXPECT_EQ(reply.error(), trickles ? "the server stopped responding (fewer than 100 bytes a second were "
                                          "sent or received for 3 seconds)"
                                        : "the server stopped responding (nothing was sent or received for 3 seconds)");
      EXPECT_LT(took, std::chrono::seconds(15));  // long before the replies' 20 s
    }
    server.stop();
  }
}

TEST(CurlHttpClient, TotalTimeoutFiresWhileBytesStillTrickleIn) {
  FakeHttpServer server(FakeHttpServer::Transport::tls);
  server.route("GET", "/trickle",
               {.status = 200, .body = std::string(1000, 'a'), .trickle = std::chrono::milliseconds(50)});
  auto client = trusting_client(server);
  auto request = get(server.base_url() + "/trickle");
  // Takes the place of the client's 20 s for this request. At one byte per 50 ms, about 14 of the
  // 1000 bytes arrive in 700 ms, so the limit has to fire while data still moves.
  request.timeout = std::chrono::milliseconds(700);
  const auto started = std::chrono::steady_clock::now();
  auto reply = client.perform(request);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("timed out"), std::string::npos) << reply.error();
  // The body would take 50 s to arrive; the request ended long before.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(CurlHttpClient, ServerWhoseCertificateDoesNotVerifyIsRefused) {
  FakeHttpServer server(FakeHttpServer::Transport::tls);
  server.route("GET", "/ping", {.status = 200, .body = "pong"});
  testing::keep_requests_local();
  platform::CurlHttpClient system_store(
      platform::CurlHttpClientOptions{});  // the system store does not know the test CA
  auto reply = system_store.perform(get(server.base_url() + "/ping"));
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("certificate"), std::string::npos) << reply.error();

  // This certificate comes with a CA the client trusts but names another host, so it is the check
  // of the name that has to refuse it.
  FakeHttpServer other_host(FakeHttpServer::Transport::tls, FakeHttpServer::Certificate::wrong_host);
  other_host.route("GET", "/ping", {.status = 200, .body = "pong"});
  auto client = trusting_client(other_host);
  reply = client.perform(get(other_host.base_url() + "/ping"));
  ASSERT_FALSE(reply);
  // The refusal happens in the TLS handshake, before a request is sent, so no header or body has
  // reached either server.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(other_host.request_count(), 0u);
}

TEST(CurlHttpClient, RedirectsAreReturnedNotFollowed) {
  FakeHttpServer server(FakeHttpServer::Transport::tls);
  server.route("POST", "/moved",
               {.status = 302, .body = "", .headers = {{"Location", server.base_url() + "/elsewhere"}}});
  server.route("POST", "/elsewhere", {.status = 200, .body = "followed"});
  auto client = trusting_client(server);
  platform::HttpRequest request = get(server.base_url() + "/moved");
  request.method = "POST";
  // Following the redirect could hand this header to whatever address the reply names, so the 302
  // goes back to the caller.
  request.headers = {{"Authorization", "Bearer sk-secret"}};
  request.body = "{}";
  auto reply = client.perform(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(server.requests_to("/elsewhere").size(), 0u);
}

TEST(CurlHttpClient, ReplyBodiesAreCapped) {
  FakeHttpServer server(FakeHttpServer::Transport::tls);
  server.route("GET", "/endless", {.status = 200, .endless = true});
  server.route("GET", "/big", {.status = 200, .body = std::string(300'000, 'b')});
  auto client = trusting_client(server);
  auto request = get(server.base_url() + "/endless");
  // An endless body never shows its full size, so the limit has to work while data comes in. 1 <<
  // 20 is the 1048576 of the message below.
  request.max_body_bytes = 1 << 20;
  auto reply = client.perform(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "the reply body is larger than 1048576 bytes");

  request = get(server.base_url() + "/big");
  // The limit itself is still allowed: 300,000 bytes fail against 299,999 and pass against
  // 300,000.
  request.max_body_bytes = 299'999;
  EXPECT_FALSE(client.perform(request));
  request.max_body_bytes = 300'000;
  reply = client.perform(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body.size(), 300'000u);
}

TEST(CurlHttpClient, MultipartPartsInOrderAndNoExpectRoundTrip) {
  FakeHttpServer server(FakeHttpServer::Transport::tls);
  server.route("POST", "/upload", {.status = 200, .body = "{}"});
  auto client = trusting_client(server);
  platform::HttpRequest request = get(server.base_url() + "/upload");
  request.method = "POST";
  const std::string audio(2 * 1024 * 1024, '\x7f');  // large enough for libcurl to ask for 100-continue
  // A part is its name, its data, an optional file name and an optional content type. The repeated
  // keywords[] must arrive as two parts, in this order, and not be merged.
  request.multipart = {{"model", "m1", std::nullopt, std::nullopt},
                       {"file", audio, "audio.wav", "audio/wav"},
                       {"keywords[]", "a", std::nullopt, std::nullopt},
                       {"keywords[]", "b", std::nullopt, std::nullopt}};
  auto reply = client.perform(request);
  ASSERT_TRUE(reply) << reply.error();
  const auto seen = server.requests().at(0);
  // With this header a client holds the body back until the server has agreed to take it, which
  // costs an extra round trip.
  EXPECT_FALSE(seen.header("Expect"));
  ASSERT_EQ(seen.parts.size(), 4u);
  EXPECT_EQ(seen.parts[0].name, "model");
  EXPECT_EQ(seen.parts[0].data, "m1");
  EXPECT_EQ(seen.parts[1].name, "file");
  EXPECT_EQ(seen.parts[1].file_name, "audio.wav");
  EXPECT_EQ(seen.parts[1].content_type, "audio/wav");
  // Compares all 2 MB, so a byte lost or changed on the way would show.
  EXPECT_EQ(seen.parts[1].data, audio);
  EXPECT_EQ(seen.part_values("keywords[]"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(seen.header("Content-Type")->starts_with("multipart/form-data; boundary="));
  EXPECT_FALSE(seen.header("User-Agent"));
  EXPECT_FALSE(seen.header("Cookie"));
}

TEST(CurlHttpClient, HeaderValuesCannotSmuggleLines) {
  FakeHttpServer server;
  server.route("GET", "/ping", {.status = 200, .body = "pong"});
  testing::keep_requests_local();
  platform::CurlHttpClient client(platform::CurlHttpClientOptions{});
  auto request = get(server.base_url() + "/ping");
  // The line break inside the value would end this header and start a second one. The request is
  // refused as a whole, and the server sees nothing of it.
  request.headers = {{"Authorization", "Bearer sk-1\r\nX-Evil: yes"}};
  auto reply = client.perform(request);
  ASSERT_FALSE(reply);
  // Header values can carry keys, so the error text must not quote them.
  EXPECT_EQ(reply.error().find("sk-1"), std::string::npos);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(CurlHttpClient, ClosedPortAndHangUpAreFailures) {
  std::string address;
  {
    // The server goes away at the end of this block, which leaves the address of a port where it
    // no longer listens.
    FakeHttpServer gone;
    address = gone.base_url() + "/ping";
  }
  testing::keep_requests_local();
  platform::CurlHttpClient client(platform::CurlHttpClientOptions{});
  EXPECT_FALSE(client.perform(get(address)));

  FakeHttpServer server;
  // Unlike the closed port, this server takes the connection and then ends it without a reply.
  server.route("GET", "/hang", {.hang_up = true});
  EXPECT_FALSE(client.perform(get(server.base_url() + "/hang")));
}

// Callers tell a provider that cannot be reached or stopped responding from one that answered
// badly.
TEST(CurlHttpClient, AFailureSaysWhyNoReplyCame) {
  std::string closed_port;
  {
    FakeHttpServer gone;
    closed_port = gone.base_url();
  }
  FakeHttpServer server(FakeHttpServer::Transport::tls);
  server.route("GET", "/silent", {.status = 200, .body = "late", .delay = std::chrono::seconds(20)});
  server.route("GET", "/hang", {.hang_up = true});
  testing::keep_requests_local();
  // A stall time of 1 s ends the silent case long before its reply after 20 s, and before the
  // total limit, which would be another kind of failure.
  platform::CurlHttpClient client({.total_timeout = std::chrono::seconds(20),
                                   .stall_timeout = std::chrono::seconds(1),
                                   .ca_file = server.ca_file()});
  struct Case {
    std::string url;
    platform::HttpFailureKind kind;
  };
  // A hang-up counts as `other`: the server was reached and did not keep silent, so neither of the
  // first two kinds fits.
  const Case cases[] = {
      {closed_port + "/ping", platform::HttpFailureKind::unreachable},
      {server.base_url() + "/silent", platform::HttpFailureKind::stalled},
      {server.base_url() + "/hang", platform::HttpFailureKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto detailed = client.perform_detailed(get(c.url));
    ASSERT_FALSE(detailed);
    EXPECT_EQ(detailed.error().kind, c.kind) << detailed.error().message;
  }
  // An HTTP error status is still an answer, so a 404 comes back as a reply and not as a failure.
  auto answered = client.perform_detailed(get(server.base_url() + "/unrouted"));
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->status, 404);
}

// A proxy that refuses the connection is named as the trouble (by its variable: its address may
// carry a password); a host the proxy does not serve keeps libcurl's own message.
TEST(CurlHttpClient, AProxyThatRefusesTheConnectionIsNamed) {
  std::string closed_port;
  {
    FakeHttpServer gone;
    closed_port = gone.base_url();
  }
  testing::keep_requests_local();
  // The scheme is cut off the address so that the user and password can be put in front of host
  // and port.
  const std::string proxy = "http://user:secret@" + closed_port.substr(std::string("http://").size());
  // libcurl uses this variable for https addresses only, so the plain http request below goes out
  // directly while the https one meets the closed proxy port.
  setenv("https_proxy", proxy.c_str(), 1);
  platform::CurlHttpClient client;
  auto proxied = client.perform_detailed(get("https://api.brindlex.invalid/v1/models"));
  auto direct = client.perform_detailed(get(closed_port + "/ping"));
  // Cleared before the first ASSERT: a failing one returns from the test and would leave the proxy
  // set for the tests that follow.
  unsetenv("https_proxy");
  ASSERT_FALSE(proxied);
  EXPECT_EQ(proxied.error().kind, platform::HttpFailureKind::unreachable);
  EXPECT_TRUE(proxied.error().message.starts_with(
      "could not connect to the proxy named by https_proxy: Failed to connect to 127.0.0.1 port "))
      << proxied.error().message;
  EXPECT_EQ(proxied.error().message.find("secret"), std::string::npos);
  ASSERT_FALSE(direct);
  EXPECT_TRUE(direct.error().message.starts_with("Failed to connect to 127.0.0.1 port ")) << direct.error().message;
}

TEST(SharedHttpClient, IsTheApplicationsOneClient) {
  testing::TestApp t;
  // Without a client in the app's services this throws; it does not fall back to the process's
  // client.
  EXPECT_THROW(shared_http_client(t.app()), std::runtime_error);
  // The addresses are compared because both calls must give the same object, not two equal
  // clients.
  EXPECT_EQ(&platform::process_http_client(), &platform::process_http_client());
  t.app().services.http = &platform::process_http_client();
  EXPECT_EQ(&shared_http_client(t.app()), &platform::process_http_client());
}

}  // namespace
}  // namespace brindlex

namespace brindlex {
namespace {

TEST(DefaultHttpClientOptions, TestBuildsTakeTheTestCaFromTheEnvironment) {
  // A value set outside the test would hide the default that is checked below.
  unsetenv("BRINDLEX_TEST_CA_FILE");
  auto options = platform::default_http_client_options();
  EXPECT_EQ(options.total_timeout, std::chrono::seconds(300));
  EXPECT_EQ(options.stall_timeout, std::chrono::seconds(30));
  EXPECT_EQ(options.min_rate, 100u);
  EXPECT_FALSE(options.ca_file);
  setenv("BRINDLEX_TEST_CA_FILE", "/tmp/test-ca.pem", 1);
  setenv("BRINDLEX_TEST_STALL_MS", "1500", 1);
  // The variables are read at each call, so the second call sees what was just set. Builds without
  // BRINDLEX_TEST_HOOKS ignore them and keep the defaults.
  options = platform::default_http_client_options();
#ifdef BRINDLEX_TEST_HOOKS
  EXPECT_EQ(options.ca_file, "/tmp/test-ca.pem");
  EXPECT_EQ(options.stall_timeout, std::chrono::milliseconds(1500));
#else
  EXPECT_FALSE(options.ca_file);
  EXPECT_EQ(options.stall_timeout, std::chrono::seconds(30));
#endif
  // A value that is not a positive whole number leaves the default of 30 s in place. "12x" shows
  // that the whole text must be a number; it is not read as 12.
  for (const char* unusable : {"", "0", "-5", "12x"}) {
    setenv("BRINDLEX_TEST_STALL_MS", unusable, 1);
    EXPECT_EQ(platform::default_http_client_options().stall_timeout, std::chrono::seconds(30)) << unusable;
  }
  // Clients that take their default options later in this process must not pick up these values.
  unsetenv("BRINDLEX_TEST_CA_FILE");
  unsetenv("BRINDLEX_TEST_STALL_MS");
}

}  // namespace
}  // namespace brindlex
