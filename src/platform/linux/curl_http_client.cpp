#include "platform/linux/curl_http_client.h"
#include "common/test_knobs.h"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace brindlex::platform {

namespace {

std::once_flag g_globals_once;

void ensure_globals() {
  std::call_once(g_globals_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string* body;
  std::size_t cap;
  bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (sink->body->size() + n > sink->cap) {
    sink->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  sink->body->append(data, n);
  return n;
}

std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new reply head (after 1xx or on a later reply); only the last one counts
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Header names are tokens; values hold no control characters, so nothing can be smuggled into
// the request head. Values are never quoted in the message.
bool valid_header(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// One easy handle of the pool with the sockets of its connections. An easy handle keeps its
// own connections, so every socket it sends on was opened through it and is listed here.
struct PooledHandle {
  CURL* easy = curl_easy_init();
  std::vector<curl_socket_t> sockets;

  PooledHandle() = default;
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  ~PooledHandle() {
    if (easy != nullptr) curl_easy_cleanup(easy);  // closes the connections through close_socket
  }

  static curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) static_cast<PooledHandle*>(user)->sockets.push_back(fd);
    return fd;
  }
  static int close_socket(void* user, curl_socket_t fd) {
    std::erase(static_cast<PooledHandle*>(user)->sockets, fd);
    return ::close(fd);
  }

  // Bytes written to the sockets that the peers have not acknowledged yet.
  long unacknowledged() const {
    long total = 0;
    for (curl_socket_t fd : sockets) {
      int queued = 0;
      if (ioctl(fd, SIOCOUTQ, &queued) == 0) total += queued;
    }
    return total;
  }
};

// Ends a transfer that has stopped moving: nothing sent, received or acknowledged by the peer for
// `limit`. Bytes handed to the socket alone are not enough: the kernel takes megabytes of an
// upload at once, and a slow link is still moving while the peer acknowledges them. A transfer
// that has started moving and then moves fewer than `min_rate` bytes a second over `limit` (a
// reply that trickles in a byte at a time) has stalled too.
struct StallWatch {
  struct Sample {
    std::chrono::steady_clock::time_point at;
    curl_off_t moved;  // bytes received and upload bytes the peer acknowledged
  };

  const PooledHandle* handle = nullptr;
  std::chrono::steady_clock::duration limit{};
  std::size_t min_rate = 0;
  curl_off_t down = 0, up = 0;
  long queued = 0;
  std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
  // At most one sample per tenth of `limit`, none older than needed: a dozen at most.
  std::deque<Sample> samples{{last_move, 0}};
  bool stalled = false;
  bool trickled = false;

  // Whether fewer than min_rate bytes a second moved over the last `limit`, counted from a
  // sample that had already seen bytes move.
  bool trickling(std::chrono::steady_clock::time_point now, curl_off_t moved) {
    if (now - samples.back().at >= limit / 10) samples.push_back({now, moved});
    while (samples.size() >= 2 && samples[1].at <= now - limit) samples.pop_front();
    const Sample& start = samples.front();
    if (min_rate == 0 || start.moved == 0 || start.at > now - limit) return false;
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(now - start.at).count();
    return (moved - start.moved) * 1000 < static_cast<curl_off_t>(min_rate) * span;
  }
};

int watch_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* watch = static_cast<StallWatch*>(user);
  const auto now = std::chrono::steady_clock::now();
  const long queued = watch->handle->unacknowledged();
  const curl_off_t moved = dlnow + std::max<curl_off_t>(0, ulnow - queued);
  if (dlnow != watch->down || ulnow != watch->up || queued != watch->queued) {
    watch->down = dlnow;
    watch->up = ulnow;
    watch->queued = queued;
    watch->last_move = now;
  } else if (now - watch->last_move >= watch->limit) {
    watch->stalled = true;
    return 1;  // ends the transfer (CURLE_ABORTED_BY_CALLBACK)
  }
  if (!watch->trickling(now, moved)) return 0;
  watch->trickled = true;
  return 1;
}

std::string whole_seconds(std::chrono::milliseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (seconds >= 1) return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  return std::to_string(span.count()) + " milliseconds";
}

std::unexpected<HttpFailure> failure(std::string message, HttpFailureKind kind = HttpFailureKind::other) {
  return std::unexpected(HttpFailure{kind, std::move(message)});
}

HttpFailureKind failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailureKind::unreachable;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureKind::stalled;
    default:
      return HttpFailureKind::other;
  }
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

// Whether an entry of no_proxy covers the host, as libcurl reads it: "*" covers every host, else
// the host itself or a name under it (a leading dot is optional).
bool no_proxy_covers(std::string_view list, const std::string& host) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    const std::string name = ascii_lower(entry);
    if (host == name ||
        (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.'))
      return true;
  }
  return false;
}

// The environment variable naming the proxy libcurl goes through for the URL, if any: for
// https "https_proxy" or "HTTPS_PROXY", for http "http_proxy", else "all_proxy" or "ALL_PROXY",
// unless "no_proxy" (or "NO_PROXY") covers the host. Only the variable's name is told, never its
// value (a proxy address may carry a password).
std::optional<std::string> proxy_variable(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::string scheme, host;
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = ascii_lower(part);
    curl_free(part);
    part = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = ascii_lower(part);
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  if (host.empty()) return std::nullopt;
  auto if_set = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(name);
  };
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      if (no_proxy_covers(value, host)) return std::nullopt;
      break;
    }
  }
  std::optional<std::string> variable;
  if (scheme == "https") {
    variable = if_set("https_proxy");
    if (!variable) variable = if_set("HTTPS_PROXY");
  } else if (scheme == "http") {
    variable = if_set("http_proxy");
  }
  if (!variable) variable = if_set("all_proxy");
  if (!variable) variable = if_set("ALL_PROXY");
  return variable;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

}  // namespace

void init_http_globals() { ensure_globals(); }

CurlHttpClientOptions default_http_client_options() {
  CurlHttpClientOptions options;
#ifdef BRINDLEX_TEST_HOOKS
  if (auto ca = test_knob(TestKnob::ca_file)) options.ca_file = *ca;
  // A shorter stall time, so a stalled or trickling provider can be watched without waiting 30 s.
  options.stall_timeout = test_bound(TestKnob::stall_ms, options.stall_timeout);
#endif
  return options;
}

// libcurl shares DNS answers and TLS sessions safely between threads, but not connections. So
// every request runs on an easy handle of its own, taken from a pool of idle handles: an easy
// handle keeps its connections between transfers, and the most recently used one (whose
// connection is warm) is handed out first.
struct CurlHttpClient::Shared {
  static constexpr std::size_t kMaxIdleHandles = 8;

  std::once_flag built;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mutex;
  std::vector<std::unique_ptr<PooledHandle>> idle;

  ~Shared() {
    idle.clear();
    if (share != nullptr) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  void build() {
    std::call_once(built, [this] {
      ensure_globals();
      CURLSH* handle = curl_share_init();
      if (handle == nullptr) return;
      curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Shared::lock);
      curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
      curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
      curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      share = handle;
    });
    if (share == nullptr) throw std::runtime_error("failed to build the shared HTTP client");
  }

  // An idle handle (its connections still open), or a new one; null when none can be made.
  std::unique_ptr<PooledHandle> take() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        std::unique_ptr<PooledHandle> handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    auto handle = std::make_unique<PooledHandle>();
    if (handle->easy == nullptr) return nullptr;
    return handle;
  }

  // Back to the pool with its options cleared (they point into the finished request); the
  // handle's connections, DNS entries and TLS sessions stay.
  void give_back(std::unique_ptr<PooledHandle> handle) {
    curl_easy_reset(handle->easy);
    std::lock_guard lock(pool_mutex);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(handle));
    // else it is destroyed here, closing its connections
  }
};

CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options)
    : options_(std::move(options)), shared_(std::make_unique<Shared>()) {}

CurlHttpClient::~CurlHttpClient() = default;

Result<HttpResponse> CurlHttpClient::perform(const HttpRequest& request) {
  auto outcome = perform_detailed(request);
  if (!outcome) return fail(std::move(outcome).error().message);
  return std::move(*outcome);
}

HttpOutcome CurlHttpClient::perform_detailed(const HttpRequest& request) {
  shared_->build();

  struct Lease {
    Shared& shared;
    std::unique_ptr<PooledHandle> handle;
    ~Lease() {
      if (handle) shared.give_back(std::move(handle));
    }
  } lease{*shared_, shared_->take()};
  if (!lease.handle) return failure("could not start an HTTP request");
  CURL* h = lease.handle->easy;

  char error_text[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  BodySink sink{&response.body, request.max_body_bytes};
  const auto timeout = request.timeout.value_or(options_.total_timeout);

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (options_.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file->c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &PooledHandle::open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, lease.handle.get());
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &PooledHandle::close_socket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, lease.handle.get());
  StallWatch stall{.handle = lease.handle.get(), .limit = options_.stall_timeout, .min_rate = options_.min_rate};
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &watch_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stall);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) return false;
    header_list.release();
    header_list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!valid_header(name, value)) return failure("the request has an invalid header");
    if (!add_header(name + ": " + value)) return failure("out of memory while preparing the request");
  }
  // No "Expect: 100-continue" round trip before large uploads.
  if (!add_header("Expect:")) return failure("out of memory while preparing the request");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(h));
    if (!mime) return failure("out of memory while preparing the request");
    for (const auto& part : request.multipart) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      if (p == nullptr) return failure("out of memory while preparing the request");
      CURLcode code = curl_mime_name(p, part.name.c_str());
      if (code == CURLE_OK) code = curl_mime_data(p, part.data.data(), part.data.size());
      if (code == CURLE_OK && part.file_name) code = curl_mime_filename(p, part.file_name->c_str());
      if (code == CURLE_OK && part.content_type) code = curl_mime_type(p, part.content_type->c_str());
      if (code != CURLE_OK) return failure(curl_easy_strerror(code));
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // The body stays alive in `request` for the whole transfer: libcurl does not copy it.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode result = curl_easy_perform(h);
  if (sink.too_large) {
    return failure("the reply body is larger than " + std::to_string(request.max_body_bytes) + " bytes",
                   HttpFailureKind::too_large);
  }
  if (stall.stalled) {
    return failure("the server stopped responding (nothing was sent or received for " +
                       whole_seconds(options_.stall_timeout) + ")",
                   HttpFailureKind::stalled);
  }
  if (stall.trickled) {
    return failure("the server stopped responding (fewer than " + std::to_string(options_.min_rate) +
                       " bytes a second were sent or received for " + whole_seconds(options_.stall_timeout) + ")",
                   HttpFailureKind::stalled);
  }
  if (result != CURLE_OK) {
    std::string message = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(result));
    // libcurl names only the address it failed to reach, which is the proxy's when one is in use
    // (a proxy that answered and refused the tunnel is named by libcurl's own message).
    long tunnel_answer = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel_answer);
    if (result == CURLE_COULDNT_CONNECT && tunnel_answer == 0) {
      if (auto variable = proxy_variable(request.url)) {
        message = "could not connect to the proxy named by " + *variable + ": " + message;
      }
    }
    return failure(std::move(message), failure_kind(result));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

HttpClient& process_http_client() {
  // Never destroyed: tasks may still hold requests while the process exits.
  static CurlHttpClient* client = new CurlHttpClient(default_http_client_options());
  return *client;
}

}  // namespace brindlex::platform
