#include "dictation/speech_to_text.h"

#include "app_core/shared_http_client.h"
#include "common/unicode_text.h"
#include "dictation/provider_endpoints.h"
#include "dictation/provider_health.h"
#include "dictation/provider_replies.h"
#include "dictation/vocabulary_prompt.h"

namespace brindlex {

namespace {

// One attempt with one model.
Result<std::string> transcribe_once(App& app, std::string_view wav, Provider provider, const std::string& key,
                                    std::span<const std::string> words, bool& unanswered) {
  const std::string model = current_model(app, provider, ServiceKind::transcribe);
  const std::vector<std::string> hints = build_hint_list(words);
  auto request = build_transcription_request(provider, key, model, std::string(wav), hints);
  if (!request) return fail(request.error());

  auto reply = shared_http_client(app).perform_detailed(*request);
  if (!reply) {
    unanswered = reply.error().kind != platform::HttpFailureKind::other;
    return fail("Transcription request failed: " + reply.error().message);
  }

  if (reply->status < 200 || reply->status > 299) {
    const auto failure = classify_provider_error(static_cast<std::uint16_t>(reply->status), reply->body);
    if (failure) mark_provider_failure(app, provider, ServiceKind::transcribe, *failure);
    if (failure == FailureClass::unavailable) {
      return fail("Transcription failed: " + std::string(kModelOffReason) + " (" + model + ").");
    }
    if (reply->status == 401) {
      return fail("Your " + std::string(provider_display_name(provider)) +
                  " key was not accepted — check it in AI & API.");
    }
    return fail("Transcription request failed with HTTP status " + http_status_text(reply->status) + ".");
  }

  clear_provider_failure(provider, ServiceKind::transcribe);
  auto text = read_whisper_text(reply->body);
  if (!text) return fail("Transcription response was invalid: " + text.error());
  std::string trimmed(text::trim(*text));
  if (trimmed.empty()) return fail("No speech was detected — try speaking a little louder.");
  return trimmed;
}

}  // namespace

Result<platform::HttpRequest> build_transcription_request(Provider provider, std::string_view key,
                                                          std::string_view model, std::string wav,
                                                          std::span<const std::string> hints) {
  auto request = authorized_request(provider, "POST", transcription_url(provider), key);
  if (!request) return request;
  auto& parts = request->multipart;
  parts.push_back({"model", std::string(model), std::nullopt, std::nullopt});
  parts.push_back({"file", std::move(wav), std::string("audio.wav"), std::string("audio/wav")});
  if (provider == Provider::groq) {
    parts.push_back({"prompt", build_vocabulary_prompt(hints), std::nullopt, std::nullopt});
  } else {
    const std::size_t count = openai_keyword_count(hints);
    for (std::size_t i = 0; i < count; ++i) parts.push_back({"keywords[]", hints[i], std::nullopt, std::nullopt});
  }
  return request;
}

Result<std::string> transcribe(App& app, std::string_view wav, Provider provider, const std::string& key,
                               std::span<const std::string> words, bool* unanswered) {
  for (;;) {
    bool silent = false;
    auto outcome = transcribe_once(app, wav, provider, key, words, silent);
    if (unanswered != nullptr) *unanswered = silent;
    if (outcome) return outcome;
    if (outcome.error().find(kModelOffReason) == std::string::npos) return outcome;
    if (!advance_model(provider, ServiceKind::transcribe)) return outcome;
  }
}

}  // namespace brindlex
