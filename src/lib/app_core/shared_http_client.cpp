/*
 * Hands out the app's HTTP client by reference, so callers need no null check of their own.
 */
#include "app_core/shared_http_client.h"

#include <stdexcept>

#include "app_core/app.h"

namespace brindlex {

platform::HttpClient& shared_http_client(App& app) {
  if (app.services.http == nullptr) throw std::runtime_error("failed to build the shared HTTP client");
  return *app.services.http;
}

}  // namespace brindlex
