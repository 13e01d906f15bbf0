/*
 * Runs a small HTTP/1.1 server on the loopback address, plain or over TLS, and keeps what clients
 * sent for the test to inspect. One thread accepts connections and gives each its own worker,
 * which loops: read a request, record it, find the route by method and path, send the reply.
 * Routes, recorded requests, sockets and workers sit in Impl behind one mutex, while the stopping
 * flag is atomic so that loops and pauses notice it without the lock. Stopping joins the accept
 * thread before the workers. TLS servers share certificates made once per process.
 */
#include "support/fake_http_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include "common/unicode_text.h"

namespace brindlex::testing {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns the first match; a repeated header needs header_values() to see the others.
std::optional<std::string> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
  for (const auto& [key, value] : headers)
    if (text::equals_ignore_ascii_case(key, name)) return value;
  return std::nullopt;
}

// A parameter of a header value such as `form-data; name="file"; filename="audio.wav"`.
std::optional<std::string> header_parameter(std::string_view value, std::string_view parameter) {
  std::size_t at = 0;
  while (at < value.size()) {
    std::size_t semicolon = value.find(';', at);
    if (semicolon == std::string_view::npos) break;
    // The first token, such as form-data, is skipped because the search starts behind a semicolon.
    // Asked for filename in the example above, the first round finds name, does not match and
    // moves on to the next semicolon.
    at = semicolon + 1;
    std::string_view rest = trim_blanks(value.substr(at));
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) continue;
    if (!text::equals_ignore_ascii_case(trim_blanks(rest.substr(0, equals)), parameter)) continue;
    std::string_view raw = rest.substr(equals + 1);
    if (raw.starts_with('"')) {
      const std::size_t close = raw.find('"', 1);
      // With no closing quote, the rest of the value is taken.
      return std::string(raw.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return std::string(trim_blanks(raw.substr(0, raw.find(';'))));
  }
  return std::nullopt;
}

// Keeps order, duplicates and the spelling of names. Lines without a colon are skipped, which also
// covers the empty line at the end of a request head.
std::vector<std::pair<std::string, std::string>> parse_header_lines(std::string_view block) {
  std::vector<std::pair<std::string, std::string>> headers;
  while (!block.empty()) {
    std::size_t end = block.find("\r\n");
    // When no line break is left, end is npos and substr takes the rest of the block as the last
    // line.
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
  }
  return headers;
}

// Walks from delimiter to delimiter. Malformed or cut-off input ends the walk, and the parts
// completed so far are returned.
std::vector<RecordedPart> parse_multipart(std::string_view body, const std::string& boundary) {
  std::vector<RecordedPart> parts;
  const std::string delimiter = "--" + boundary;
  std::size_t at = body.find(delimiter);
  if (at == std::string_view::npos) return parts;
  at += delimiter.size();
  for (;;) {
    if (body.substr(at, 2) == "--") break;  // closing delimiter
    // Past the closing mark, only a line break may follow a delimiter; other text ends the
    // parsing.
    if (body.substr(at, 2) != "\r\n") break;
    at += 2;
    const std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) break;
    RecordedPart part;
    part.headers = parse_header_lines(body.substr(at, head_end - at));
    const std::size_t data_start = head_end + 4;
    // The line break before a delimiter belongs to the delimiter, not to the data, so binary data
    // keeps its exact length.
    const std::size_t next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string_view::npos) break;
    part.data = std::string(body.substr(data_start, next - data_start));
    if (auto disposition = find_header(part.headers, "Content-Disposition")) {
      part.name = header_parameter(*disposition, "name").value_or("");
      part.file_name = header_parameter(*disposition, "filename");
    }
    part.content_type = find_header(part.headers, "Content-Type");
    parts.push_back(std::move(part));
    // Steps over that line break and the delimiter. With boundary X the delimiter is --X, so this
    // is next + 5.
    at = next + 2 + delimiter.size();
  }
  return parts;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      // Clients go by the number, so codes not listed get a filler phrase.
      return "Status";
  }
}

// ---- test certificates ----

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (extension == nullptr) throw std::runtime_error("test certificate: bad extension");
  // X509_add_ext stores a copy, so the extension made here must still be freed.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// Without an issuer the result is a self-signed authority and alt_names is unused; with one it is
// a server certificate for those names. The caller owns the returned certificate.
X509* make_certificate(EVP_PKEY* key, EVP_PKEY* issuer_key, X509* issuer, const char* common_name,
                       const char* alt_names, long serial) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so small clock differences do no harm, until 30 days from now
  // (2,592,000 seconds).
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert, key);
  // This points into the certificate, so the entries added below change it directly. They must be
  // in place before a self-signed certificate copies the name as its issuer.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Brindlex tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells the extension code whose keys to use: the subject's for the hash, the
  // issuer's for the authority identifier.
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
  if (issuer == nullptr) {
    add_extension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Server certificates copy this identifier from their issuer, so the authority needs it before
    // it can issue them. The hash is of the public key, which is set above.
    add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert, &ctx, NID_basic_constraints, "CA:FALSE");
    add_extension(cert, &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert, &ctx, NID_ext_key_usage, "serverAuth");
    add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
    add_extension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
    add_extension(cert, &ctx, NID_subject_alt_name, alt_names);
  }
  // Comes last because the signature covers the fields and extensions set before it.
  X509_sign(cert, issuer_key, EVP_sha256());
  return cert;
}

// A null certificate or key is skipped. The key is written without encryption, so loading it needs
// no password.
void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("test certificate: cannot write " + path);
  if (cert != nullptr) PEM_write_X509(file, cert);
  if (key != nullptr) PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

// Ties the temporary folder to an object's lifetime: the static one in get() removes it when the
// program ends. Errors are ignored since nobody could handle them by then.
struct CertificateFolder {
  TestCertificates files;
  ~CertificateFolder() {
    std::error_code ignored;
    if (!files.folder.empty()) std::filesystem::remove_all(files.folder, ignored);
  }
};

}  // namespace

const TestCertificates& TestCertificates::get() {
  // Initialising a static local is thread-safe and happens once, so servers started in parallel
  // share one set of files.
  static CertificateFolder made = [] {
    CertificateFolder folder;
    char pattern[] = "/tmp/brindlex-test-ca-XXXXXX";
    // mkdtemp replaces the X characters in the array with a unique suffix, so it needs a writable
    // array and not a literal.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("test certificate: no temporary folder");
    auto& f = folder.files;
    f.folder = pattern;
    f.ca_file = f.folder + "/ca.pem";
    f.server_cert_file = f.folder + "/server.pem";
    f.server_key_file = f.folder + "/server-key.pem";
    f.wrong_host_cert_file = f.folder + "/wrong-host.pem";
    EVP_PKEY* ca_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY* server_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* ca = make_certificate(ca_key, ca_key, nullptr, "Brindlex test CA", nullptr, 1);
    X509* server = make_certificate(server_key, ca_key, ca, "127.0.0.1", "IP:127.0.0.1,DNS:localhost", 2);
    // Uses the same key and authority as the valid certificate, so only the host name check can
    // tell them apart, and one key file serves both.
    X509* wrong = make_certificate(server_key, ca_key, ca, "wrong-host.invalid", "DNS:wrong-host.invalid", 3);
    write_pem(f.ca_file, ca, nullptr);
    write_pem(f.server_cert_file, server, nullptr);
    write_pem(f.server_key_file, nullptr, server_key);
    write_pem(f.wrong_host_cert_file, wrong, nullptr);
    // The files hold what is needed from here on, so the objects in memory are freed.
    X509_free(ca);
    X509_free(server);
    X509_free(wrong);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(server_key);
    return folder;
  }();
  return made.files;
}

// ---- recorded requests ----

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return find_header(headers, name); }

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers)
    if (text::equals_ignore_ascii_case(key, name)) values.push_back(value);
  return values;
}

std::vector<std::string> RecordedRequest::part_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& part : parts)
    if (part.name == name) values.push_back(part.data);
  return values;
}

// ---- the server ----

struct FakeHttpServer::Impl {
  // Either a list of replies with the position of the next one, or a handler; when a handler is
  // set the list is ignored.
  struct Route {
    std::vector<FakeReply> replies;
    std::size_t next = 0;
    std::function<FakeReply(const RecordedRequest&)> handler;
  };

  Transport transport;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::unique_ptr<asio::ssl::context> tls;
  std::uint16_t port = 0;
  std::thread accept_thread;
  // Read by the accept thread and the workers without the mutex.
  std::atomic<bool> stopping{false};
  // Makes a second stop() do nothing. It is a plain bool, so stop() must not be called from two
  // threads at once.
  bool stopped = false;

  // Guards the members below it. Hold it briefly: workers need it for each request and to close
  // their socket.
  mutable std::mutex mutex;
  std::map<std::string, Route> routes;
  std::vector<RecordedRequest> recorded;
  std::size_t connections = 0;
  std::chrono::milliseconds body_read_pause{0};
  std::vector<std::thread> workers;
  // Descriptors of connections in progress, kept so that stop() can wake workers blocked in a read
  // or write.
  std::vector<int> open_sockets;

  // Sleeps in slices of at most 5 ms, so a long delay does not hold up stop(). A length of zero
  // returns at once.
  void pause(std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (!stopping && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(5), length));
    }
  }

  FakeReply reply_for(const RecordedRequest& request) {
    std::unique_lock lock(mutex);
    auto it = routes.find(request.method + " " + request.path);
    if (it == routes.end()) return FakeReply{.status = 404, .body = R"({"error":"no route"})"};
    Route& route = it->second;
    if (route.handler) {
      // Copied because the route may be replaced once the lock is released.
      auto handler = route.handler;
      lock.unlock();  // the handler may take its time, or look at the server
      return handler(request);
    }
    if (route.replies.empty()) return FakeReply{};
    // The last reply repeats. With two replies next runs 0, 1, 2 and the index taken is 0, 1, 1,
    // then 1 for later requests.
    FakeReply reply = route.replies[std::min(route.next, route.replies.size() - 1)];
    if (route.next < route.replies.size()) ++route.next;
    return reply;
  }

  // Reads one request; false when the connection ended.
  template <class Stream>
  bool read_request(Stream& stream, std::string& buffer, RecordedRequest& request) {
    asio::error_code error;
    // May read past the blank line. What follows the head stays in buffer, as the start of the
    // body or of the next request.
    const std::size_t head_end = asio::read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", error);
    if (error) return false;
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end);
    const std::size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const std::size_t space1 = line.find(' ');
    // If the first space is missing, space1 + 1 wraps to 0 and this search fails as well, so the
    // check below covers both cases.
    const std::size_t space2 = line.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos) return false;
    request.method = line.substr(0, space1);
    request.target = line.substr(space1 + 1, space2 - space1 - 1);
    // Routes match without the query: /a?b=1 gives the path /a, and a target without a question
    // mark is used whole.
    request.path = request.target.substr(0, request.target.find('?'));
    request.headers = parse_header_lines(std::string_view(head).substr(line_end + 2));

    if (auto expect = request.header("Expect"); expect && text::equals_ignore_ascii_case(*expect, "100-continue")) {
      // A client that sent this header may hold back the body until it gets this answer, so it
      // goes out before the body is read.
      asio::write(stream, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), error);
      if (error) return false;
    }
    std::chrono::milliseconds read_pause;
    {
      std::lock_guard lock(mutex);
      read_pause = body_read_pause;
    }
    // Reads until buffer holds at least the wanted number of bytes. Surplus bytes stay for the
    // next step, and the pause before each read slows an upload down.
    auto fill = [&](std::size_t wanted) {
      while (buffer.size() < wanted) {
        pause(read_pause);
        char chunk[16384];
        const std::size_t n = stream.read_some(asio::buffer(chunk), error);
        if (error) return false;
        buffer.append(chunk, n);
      }
      return true;
    };
    // Chunked encoding is looked at first, so a Content-Length beside it is ignored. With neither
    // header the body is empty.
    if (auto encoding = request.header("Transfer-Encoding");
        encoding && lower(*encoding).find("chunked") != std::string::npos) {
      for (;;) {
        std::size_t size_end;
        while ((size_end = buffer.find("\r\n")) == std::string::npos)
          if (!fill(buffer.size() + 1)) return false;
        // The size is hexadecimal: 1a means 26 bytes, so 28 are awaited with the closing line
        // break, 26 go to the body and 28 leave the buffer. Text that is no number throws, and
        // handle() then ends the connection.
        const std::size_t size = std::stoul(buffer.substr(0, size_end), nullptr, 16);
        buffer.erase(0, size_end + 2);
        if (!fill(size + 2)) return false;
        request.body.append(buffer, 0, size);
        buffer.erase(0, size + 2);
        // Tested after the erase, so the line break behind the last chunk is consumed and does not
        // start the next request.
        if (size == 0) break;
      }
    } else if (auto length = request.header("Content-Length")) {
      const std::size_t size = std::stoul(*length);
      if (!fill(size)) return false;
      request.body = buffer.substr(0, size);
      buffer.erase(0, size);
    }
    if (auto type = request.header("Content-Type"); type && lower(*type).starts_with("multipart/form-data")) {
      if (auto boundary = header_parameter(*type, "boundary")) request.parts = parse_multipart(request.body, *boundary);
    }
    if (!request.body.empty()) {
      // Parsing with exceptions off gives a discarded value for other bodies, and request.json is
      // then left as it was.
      auto parsed = nlohmann::ordered_json::parse(request.body, nullptr, false);
      if (!parsed.is_discarded()) request.json = std::move(parsed);
    }
    return true;
  }

  // Sends the reply; false when the connection is to be closed.
  template <class Stream>
  bool send_reply(Stream& stream, const FakeReply& reply, bool client_closes) {
    asio::error_code error;
    // Returns before a single byte is written, so the client sees the connection end without a
    // response.
    if (reply.hang_up) return false;
    pause(reply.delay);
    if (stopping) return false;
    // An endless reply has no length, so only closing the connection can mark its end.
    const bool close = reply.close_after || reply.endless || client_closes;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
    if (!reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (!reply.endless) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    asio::write(stream, asio::buffer(head), error);
    if (error) return false;
    if (reply.endless) {
      // A trickling reply sends one byte per pause; otherwise blocks of 64 KiB go out as fast as
      // the client takes them.
      const std::string block = reply.trickle.count() > 0 ? std::string("x") : std::string(65536, 'x');
      if (!reply.body.empty()) asio::write(stream, asio::buffer(reply.body), error);
      // Ends when a write fails, as when the client has gone, or when the server stops.
      while (!error && !stopping) {
        asio::write(stream, asio::buffer(block), error);
        if (reply.trickle.count() > 0) pause(reply.trickle);
      }
      return false;
    }
    if (reply.trickle.count() > 0) {
      for (char c : reply.body) {
        // Written byte by byte, so the client gets the length at once but the body slowly.
        asio::write(stream, asio::buffer(&c, 1), error);
        if (error || stopping) return false;
        pause(reply.trickle);
      }
    } else {
      asio::write(stream, asio::buffer(reply.body), error);
      if (error) return false;
    }
    return !close;
  }

  template <class Stream>
  void serve(Stream& stream, std::size_t connection) {
    // Lives as long as the connection, since it may already hold the start of the following
    // request.
    std::string buffer;
    while (!stopping) {
      RecordedRequest request;
      request.connection = connection;
      request.tls = transport == Transport::tls;
      if (!read_request(stream, buffer, request)) return;
      {
        std::lock_guard lock(mutex);
        // Recorded before the reply is sent, so a test that has its response finds the request in
        // requests().
        recorded.push_back(request);
      }
      const auto connection_header = request.header("Connection");
      const bool client_closes = connection_header && text::equals_ignore_ascii_case(*connection_header, "close");
      if (!send_reply(stream, reply_for(request), client_closes)) return;
    }
  }

  // Forgets the socket before closing it, so that stop() never shuts down a reused descriptor.
  void finish(asio::ip::tcp::socket& socket) {
    std::lock_guard lock(mutex);
    std::erase(open_sockets, socket.native_handle());
    asio::error_code ignored;
    socket.close(ignored);
  }

  void handle(asio::ip::tcp::socket socket, std::size_t connection) {
    bool paced;
    {
      std::lock_guard lock(mutex);
      // Read once per connection: pacing switched on later still slows its reads but does not
      // shrink its receive buffer.
      paced = body_read_pause.count() > 0;
    }
    if (paced) {
      // A small receive buffer, so the unread upload waits on the client's side as on a slow link.
      asio::error_code ignored;
      socket.set_option(asio::socket_base::receive_buffer_size(64 * 1024), ignored);
    }
    if (transport == Transport::tls) {
      // The stream takes the socket over, so the code below closes it through next_layer().
      asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), *tls);
      try {
        asio::error_code error;
        stream.handshake(asio::ssl::stream_base::server, error);
        if (!error) serve(stream, connection);
      } catch (const std::exception&) {
        // A broken request ends its connection only.
      }
      finish(stream.next_layer());
    } else {
      // An exception leaving a thread would end the whole program, so those from parsing or from a
      // route handler stop here.
      try {
        serve(socket, connection);
      } catch (const std::exception&) {
      }
      finish(socket);
    }
  }

  void accept_loop() {
    while (!stopping) {
      asio::ip::tcp::socket socket(io);
      asio::error_code error;
      acceptor.accept(socket, error);
      // stop() shuts the listening socket down, which makes the blocked accept return.
      if (error || stopping) return;
      std::lock_guard lock(mutex);
      const std::size_t connection = ++connections;
      // The descriptor is noted before the socket is moved into the worker. The lock is held for
      // both steps, so finish() cannot remove it before it is listed. Connection numbers start at
      // 1.
      open_sockets.push_back(socket.native_handle());
      workers.emplace_back([this, s = std::move(socket), connection]() mutable { handle(std::move(s), connection); });
    }
  }
};

FakeHttpServer::FakeHttpServer(Transport transport, Certificate certificate) : impl_(std::make_unique<Impl>()) {
  impl_->transport = transport;
  if (transport == Transport::tls) {
    const auto& files = TestCertificates::get();
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(certificate == Certificate::valid ? files.server_cert_file
                                                                             : files.wrong_host_cert_file);
    impl_->tls->use_private_key_file(files.server_key_file, asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, so servers can run side by side; the number is read
  // back after bind.
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last, when the port is known and the socket listens, so a client can connect as soon
  // as the constructor returns. The bare pointer is good because the destructor joins the threads
  // before Impl goes away.
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  // Set before the sockets are shut down, so that threads woken by it see the flag and leave.
  impl_->stopping = true;
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // Once this thread has ended no worker can be added, so the lists taken below are final.
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    // Only shut down here, which wakes the worker; the worker closes the descriptor itself in
    // finish().
    for (int fd : impl_->open_sockets) ::shutdown(fd, SHUT_RDWR);
    workers.swap(impl_->workers);
  }
  // Joined without the mutex, because the workers need it to finish; holding it here would
  // deadlock.
  for (auto& worker : workers) worker.join();
  asio::error_code ignored;
  impl_->acceptor.close(ignored);
}

// Needs no lock, as the port is fixed before the constructor returns.
std::uint16_t FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::base_url() const {
  return std::string(impl_->transport == Transport::tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeHttpServer::pace_body_reads(std::chrono::milliseconds pause) {
  std::lock_guard lock(impl_->mutex);
  impl_->body_read_pause = pause;
}

// Empty for a plain server, which has no certificate to check.
std::string FakeHttpServer::ca_file() const {
  return impl_->transport == Transport::tls ? TestCertificates::get().ca_file : std::string();
}

void FakeHttpServer::route(std::string method, std::string path, FakeReply reply) {
  route_sequence(std::move(method), std::move(path), {std::move(reply)});
}

void FakeHttpServer::route_sequence(std::string method, std::string path, std::vector<FakeReply> replies) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier route for the same method and path and starts again at the first reply.
  impl_->routes[method + " " + path] = Impl::Route{std::move(replies), 0, nullptr};
}

void FakeHttpServer::route_handler(std::string method, std::string path,
                                   std::function<FakeReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  // The handler runs on the worker of the connection, so with several connections it can run in
  // parallel with itself.
  impl_->routes[method + " " + path] = Impl::Route{{}, 0, std::move(handler)};
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, so the test can go through it while workers record more.
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeHttpServer::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> matching;
  std::lock_guard lock(impl_->mutex);
  for (const auto& request : impl_->recorded)
    if (request.path == path) matching.push_back(request);
  return matching;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

std::size_t FakeHttpServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  // Routes, their reply positions and the connection count are kept.
  impl_->recorded.clear();
}

}  // namespace brindlex::testing
