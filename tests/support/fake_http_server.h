#pragma once
// An in-process HTTP/1.1 server on 127.0.0.1 (ephemeral port), plain or over TLS with a test CA
// made at test time, that records every request and answers per route as the test programs it.
//
//   brindlex::testing::FakeHttpServer server(brindlex::testing::FakeHttpServer::Transport::tls);
//   server.route("POST", "/v1/audio/transcriptions", {.status = 200, .body = R"({"text":"hi"})"});
//   platform::CurlHttpClient client({.ca_file = server.ca_file()});
//   ... client.perform({.method = "POST", .url = server.base_url() + "/v1/audio/transcriptions"});
//   server.requests()[0].parts[0].name == "model";
//
// An unrouted request is answered 404 with {"error":"no route"}.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindlex::testing {

struct RecordedPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // the part's own header lines
};

struct RecordedRequest {
  std::string method;
  std::string target;                                        // as sent, with any query
  std::string path;                                          // without the query
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;                                          // raw bytes (de-chunked)
  std::vector<RecordedPart> parts;                           // multipart/form-data bodies, in order
  std::optional<nlohmann::ordered_json> json;                // a body that parses as JSON, key order kept
  std::size_t connection = 0;                                // 1, 2, … per accepted connection
  bool tls = false;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // Every header of that name.
  std::vector<std::string> header_values(std::string_view name) const;
  // The values of every part of that name, in order.
  std::vector<std::string> part_values(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  std::string body = {};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};  // extra headers
  std::chrono::milliseconds delay{0};                             // before the head is sent
  std::chrono::milliseconds trickle{0};                           // > 0: the body goes out one byte per interval
  bool endless = false;      // the body never ends (sent until the client hangs up)
  bool close_after = false;  // close the connection after this reply
  bool hang_up = false;      // close the connection at once, no reply at all
};

class FakeHttpServer {
 public:
  enum class Transport { plain, tls };
  enum class Certificate {
    valid,       // signed by the server's test CA, for 127.0.0.1 and localhost
    wrong_host,  // signed by the test CA, but for another host name only
  };

  explicit FakeHttpServer(Transport transport = Transport::plain, Certificate certificate = Certificate::valid);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string base_url() const;
  // The test CA's certificate (PEM file) that a client must trust; empty for plain servers.
  std::string ca_file() const;

  // The same reply to every request of that method and path (the query is ignored).
  void route(std::string method, std::string path, FakeReply reply);
  // Successive replies; the last one repeats.
  void route_sequence(std::string method, std::string path, std::vector<FakeReply> replies);
  // A reply computed from the request.
  void route_handler(std::string method, std::string path, std::function<FakeReply(const RecordedRequest&)> handler);

  // Request bodies are read 16 KiB at a time with this pause before each read: a slow upload
  // link that keeps moving.
  void pace_body_reads(std::chrono::milliseconds pause);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::size_t request_count() const;
  std::size_t connection_count() const;  // connections accepted so far
  void clear_requests();

  // Stops accepting, hangs up open connections and joins the threads (the destructor does it too).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// PEM files of a freshly generated test CA and server certificates, in a temporary folder that
// lives as long as the process. Made once per process.
struct TestCertificates {
  std::string folder;
  std::string ca_file;
  std::string server_cert_file;  // for 127.0.0.1 and localhost
  std::string server_key_file;
  std::string wrong_host_cert_file;  // for "wrong-host.invalid" only
  static const TestCertificates& get();
};

}  // namespace brindlex::testing
