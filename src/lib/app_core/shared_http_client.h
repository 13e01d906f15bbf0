#pragma once
// The one HTTP client through which every outgoing request of the program is made.
#include "platform/http_client.h"

namespace brindlex {

struct App;

// The shared client of the process (App::services.http, set at start-up; a test may place its own
// client there). Every call returns the same client. When no client can be had, this throws
// std::runtime_error("failed to build the shared HTTP client"): the operation that needed it ends.
platform::HttpClient& shared_http_client(App& app);

}  // namespace brindlex
