/*
 * Turns one finished WAV recording into trimmed text through a provider's transcription service.
 * transcribe passes a single attempt to with_model_failover as a callback; that attempt looks up
 * the model, builds the multipart form, sends it and reads the reply. The caller's words travel
 * along as hints, whose form field depends on the provider and model.
 */
#include "dictation/speech_to_text.h"

#include "common/unicode_text.h"
#include "dictation/provider_endpoints.h"
#include "dictation/provider_exchange.h"
#include "dictation/provider_replies.h"
#include "dictation/vocabulary_prompt.h"

namespace brindlex {

namespace {

// One attempt with the provider's current model.
ProviderResult<std::string> transcribe_once(App& app, std::string_view wav, Provider provider, const std::string& key,
                                            std::span<const std::string> words) {
  // Looked up inside the attempt, so a repeat after a model change uses the new model; a value
  // captured in transcribe would be sent again.
  const std::string model = current_model(app, provider, ServiceKind::transcribe);
  // The form owns its bytes, so the recording is copied for the attempt and the view stays usable
  // for another.
  auto request = build_transcription_request(provider, key, model, std::string(wav), build_hint_list(words));
  if (!request) return std::unexpected(ProviderFailure{ProviderFailureKind::other, request.error()});

  auto body = send_provider_request(app, {provider, ServiceKind::transcribe, model}, *request);
  if (!body) return body;
  auto text = read_whisper_text(*body);
  if (!text)
    return std::unexpected(
        ProviderFailure{ProviderFailureKind::other, "Transcription response was invalid: " + text.error()});
  std::string trimmed(text::trim(*text));
  // A reply of nothing but whitespace counts as no speech, so a successful result has text in it.
  if (trimmed.empty()) {
    return std::unexpected(
        ProviderFailure{ProviderFailureKind::other, "No speech was detected — try speaking a little louder."});
  }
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
  // "keywords[]" is gpt-transcribe's field; the Whisper models take the hint terms as a prompt.
  if (provider == Provider::groq || model != "gpt-transcribe") {
    parts.push_back({"prompt", build_vocabulary_prompt(hints), std::nullopt, std::nullopt});
  } else {
    // Counted from the front, where build_hint_list puts the 13 built-in terms: a full list of 500
    // leaves room for 487 of the caller's words.
    const std::size_t count = openai_keyword_count(hints);
    for (std::size_t i = 0; i < count; ++i) parts.push_back({"keywords[]", hints[i], std::nullopt, std::nullopt});
  }
  return request;
}

ProviderResult<std::string> transcribe(App& app, std::string_view wav, Provider provider, const std::string& key,
                                       std::span<const std::string> words) {
  return with_model_failover(app, provider, ServiceKind::transcribe,
                             [&] { return transcribe_once(app, wav, provider, key, words); });
}

}  // namespace brindlex
