#pragma once
// The cleanup request: the processed transcript to the provider's chat-completion service.
#include <optional>
#include <string>
#include <string_view>

#include "app_core/app.h"
#include "app_core/setting_keys.h"
#include "common/result.h"

namespace brindlex {

// The user message: a fixed instruction line, an empty line, "<dictation>", the transcript and
// "</dictation>" (no line break after it).
std::string build_cleanup_user_message(std::string_view transcript);

// Whether the model accepts "temperature" 0 (those that take only their default get none).
bool model_takes_temperature(std::string_view model);

// The compact JSON body, keys in alphabetical order: OpenAI {"messages","model","temperature"};
// Groq adds "include_reasoning" false, "max_completion_tokens" 4096, "reasoning_effort" "low".
// "temperature" is left out for a model that takes only its default.
std::string build_cleanup_request_body(Provider provider, std::string_view model, std::string_view system_prompt,
                                       std::string_view user_message);

// Cleans the transcript with the provider's chat model (the cleanup mode is read from the
// settings) and returns the first choice's content trimmed, or one user-facing message (also for
// a reply whose finish_reason is "length" or "content_filter": cut off). Blocks
// until done: call it from the runtime's blocking pool.
Result<std::string> format_transcript(App& app, Provider provider, const std::string& key,
                                      const std::string& transcript, const std::optional<std::string>& template_body);

}  // namespace brindlex
