#pragma once
// One request to a provider's API and what its reply means, shared by the transcription and the
// cleanup request: the failure messages, the health marks, and moving past a switched-off model.
#include <expected>
#include <string>
#include <string_view>

#include "app_core/app.h"
#include "app_core/setting_keys.h"
#include "dictation/provider_health.h"
#include "platform/http_client.h"

namespace brindlex {

// Why a provider request failed, as far as the dictation acts on it; the message is what the
// user is told, and nothing decides on its wording.
enum class ProviderFailureKind {
  model_off,   // the provider has switched the asked-for model off: its next model may serve
  unanswered,  // no reply at all: the provider could not be reached or stopped responding
  other,       // a reply that refused or could not be read
};

struct ProviderFailure {
  ProviderFailureKind kind = ProviderFailureKind::other;
  std::string message;
};

template <class T>
using ProviderResult = Expected<T, ProviderFailure>;

// What one request is: whose service, which kind, and with which model (named in messages).
struct ProviderCall {
  Provider provider;
  ServiceKind kind;
  std::string_view model;
};

// Sends the request and answers with the body of a 2xx reply, after clearing the kind's failure in
// the health map. Any other status is classified, marked in the health map and turned into its
// message ("Transcription request failed with HTTP status 500.", a rejected key, a model off).
// Blocks until done.
ProviderResult<std::string> send_provider_request(App& app, const ProviderCall& call,
                                                  const platform::HttpRequest& request);

// Runs `attempt` (one request with the provider's current model) until it answers, fails for
// another reason than a switched-off model, or the provider has no further model to try.
template <class Attempt>
auto with_model_failover(App& app, Provider provider, ServiceKind kind, Attempt attempt) -> decltype(attempt()) {
  for (;;) {
    auto outcome = attempt();
    if (outcome || outcome.error().kind != ProviderFailureKind::model_off) return outcome;
    if (!advance_model(app, provider, kind)) return outcome;
  }
}

}  // namespace brindlex
