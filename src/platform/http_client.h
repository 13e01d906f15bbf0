#pragma once
// The HTTP client interface: one request in, one complete reply (or the client's message) out.
// Implementations are safe to use from any number of threads at once.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace brindlex::platform {

struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                                  // sent as is when multipart is empty
  std::vector<MultipartPart> multipart;              // a multipart/form-data body, parts in order
  std::optional<std::chrono::milliseconds> timeout;  // total; the client's default when unset
  std::size_t max_body_bytes = 16 * 1024 * 1024;     // a longer reply fails the request
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final reply, names as sent
  std::string body;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < key.size() && same; ++i) {
        char a = key[i], b = name[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        same = a == b;
      }
      if (same) return value;
    }
    return std::nullopt;
  }
};

// Why a request got no reply, as far as callers act on it.
enum class HttpFailureKind {
  unreachable,  // no connection could be made: refused, no route, name not resolved
  stalled,      // connected, then nothing (or only a trickle) moved for the stall time, or the total time ran out
  too_large,    // the reply's body is larger than the request allows
  other,        // TLS, a refused redirect, a hang-up, ...
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::other;
  std::string message;
};

using HttpOutcome = Expected<HttpResponse, HttpFailure>;

// perform() answers with the reply whatever its status. A failed request (no connection, TLS,
// timeout, a body larger than max_body_bytes, a redirect refused) carries the client's message,
// which never repeats the request's header values.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<HttpResponse> perform(const HttpRequest& request) = 0;

  // perform() that also says why a failed request got no reply. A client that cannot tell calls
  // every failure `other`.
  virtual HttpOutcome perform_detailed(const HttpRequest& request) {
    auto reply = perform(request);
    if (!reply) return std::unexpected(HttpFailure{HttpFailureKind::other, std::move(reply).error()});
    return std::move(*reply);
  }
};

}  // namespace brindlex::platform
