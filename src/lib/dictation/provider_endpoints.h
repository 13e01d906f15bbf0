#pragma once
// Where each provider's API lives, and the rules for sending an API key there.
#include <string>
#include <string_view>

#include "app_core/setting_keys.h"
#include "common/result.h"
#include "platform/http_client.h"

namespace brindlex {

inline constexpr std::string_view kOpenAiApiBase = "https://api.openai.com";
inline constexpr std::string_view kGroqApiBase = "https://api.groq.com";

// "OpenAI" or "Groq".
std::string_view provider_display_name(Provider provider);
Provider other_provider(Provider provider);
// "openai_api_key" or "groq_api_key".
std::string_view api_key_setting(Provider provider);
// The page the health texts point the user to (the provider's API-key page).
std::string_view provider_console_address(Provider provider);

// The provider's API base. A test build (BRINDLEX_TEST_HOOKS) takes BRINDLEX_TEST_OPENAI_BASE or
// BRINDLEX_TEST_GROQ_BASE from the process environment when set; release builds never read them.
std::string provider_api_base(Provider provider);

std::string transcription_url(Provider provider);     // …/v1/audio/transcriptions
std::string chat_completions_url(Provider provider);  // …/v1/chat/completions
std::string model_list_url(Provider provider);        // …/v1/models

// The status code, a blank and its standard reason phrase ("503 Service Unavailable"), or
// "<unknown status code>" in place of the phrase.
std::string http_status_text(long status);

// A key may be sent only when it is made of visible ASCII (33 to 126): nothing else can stand in
// a header, and nothing else is an API key.
bool is_valid_api_key_text(std::string_view key);

// A request to `url` carrying "Authorization: Bearer <key>". Refused (with a message that never
// contains the key) unless the key is valid and `url` is https on the provider's own base (in a
// test build also the configured test base).
Result<platform::HttpRequest> authorized_request(Provider provider, std::string method, std::string url,
                                                 std::string_view key);

}  // namespace brindlex
