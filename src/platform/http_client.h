#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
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
  std::string body;                        // sent as is when multipart is empty
  std::vector<MultipartPart> multipart;    // a multipart/form-data body, parts in order
  std::optional<std::chrono::milliseconds> timeout;  // total; the client's default when unset
  std::size_t max_body_bytes = 16 * 1024 * 1024;      // a longer reply fails the request
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A failed request (no connection, timeout, TLS, body too large) carries the client's message.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<HttpResponse> perform(const HttpRequest& request) = 0;
};

}  // namespace brindlex::platform
