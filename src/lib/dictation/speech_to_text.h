#pragma once
// The speech-to-text request: one finished recording to the provider's transcription service.
#include <span>
#include <string>
#include <string_view>

#include "app_core/app.h"
#include "app_core/setting_keys.h"
#include "common/result.h"
#include "dictation/provider_exchange.h"
#include "platform/http_client.h"

namespace brindlex {

// The multipart upload for one attempt: "model", "file" (audio.wav, audio/wav), then one "prompt"
// field (Groq, and OpenAI's whisper-1) or gpt-transcribe's "keywords[]" fields (at most 500), with
// the bearer header. `hints`
// is the full hint list (build_hint_list). Fails only when the key or address is refused.
Result<platform::HttpRequest> build_transcription_request(Provider provider, std::string_view key,
                                                          std::string_view model, std::string wav,
                                                          std::span<const std::string> hints);

// Sends the WAV with the caller's words as hints (the built-in terms go first) and returns the
// recognised text trimmed, or the failure with its message. Classified failures are recorded in
// the health map; a switched-off model moves on to the provider's next model. Blocks until done:
// call it from the runtime's blocking pool.
ProviderResult<std::string> transcribe(App& app, std::string_view wav, Provider provider, const std::string& key,
                                       std::span<const std::string> words);

}  // namespace brindlex
