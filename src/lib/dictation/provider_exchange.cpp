/*
 * Turns one HTTP exchange into either the reply body or a failure whose kind steers the caller.
 * Only model_off lets with_model_failover run another attempt, so the kind chosen here decides
 * whether the next model is asked. The health map changes only after a status has arrived: a 2xx
 * erases the entry for this provider and kind, a classified error replaces it.
 */
#include "dictation/provider_exchange.h"

#include "app_core/shared_http_client.h"
#include "dictation/provider_endpoints.h"

namespace brindlex {

namespace {

// The word that opens every message about a request of this kind.
std::string_view request_word(ServiceKind kind) {
  return kind == ServiceKind::transcribe ? "Transcription" : "Formatting";
}

std::unexpected<ProviderFailure> failure(ProviderFailureKind kind, std::string message) {
  return std::unexpected(ProviderFailure{kind, std::move(message)});
}

}  // namespace

ProviderResult<std::string> send_provider_request(App& app, const ProviderCall& call,
                                                  const platform::HttpRequest& request) {
  const std::string word(request_word(call.kind));
  auto reply = shared_http_client(app).perform_detailed(request);
  if (!reply) {
    // A transport failure returns before any health mark, so an earlier entry stays as it was.
    const bool unanswered = reply.error().kind == platform::HttpFailureKind::unreachable ||
                            reply.error().kind == platform::HttpFailureKind::stalled;
    return failure(unanswered ? ProviderFailureKind::unanswered : ProviderFailureKind::other,
                   word + " request failed: " + reply.error().message);
  }

  if (reply->status < 200 || reply->status > 299) {
    const auto classified = classify_provider_error(static_cast<std::uint16_t>(reply->status), reply->body);
    // An unclassified status, such as a 500 whose body does not mention "decommissioned", leaves
    // the old entry standing.
    if (classified) mark_provider_failure(app, call.provider, call.kind, *classified);
    // An empty optional compares unequal to any class, so unclassified errors fall through to the
    // messages below.
    if (classified == FailureClass::unavailable) {
      return failure(ProviderFailureKind::model_off,
                     word + " failed: " + std::string(kModelOffReason) + " (" + std::string(call.model) + ").");
    }
    if (reply->status == 401) {
      return failure(ProviderFailureKind::other, "Your " + std::string(provider_display_name(call.provider)) +
                                                     " key was not accepted — check it in AI & API.");
    }
    return failure(ProviderFailureKind::other,
                   word + " request failed with HTTP status " + http_status_text(reply->status) + ".");
  }

  clear_provider_failure(app, call.provider, call.kind);
  return std::move(reply->body);
}

}  // namespace brindlex
