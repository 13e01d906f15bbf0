#pragma once
// The system prompts of the cleanup request, one per cleanup mode, and the template prompt.
#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

extern const std::string_view kExactPrompt;
extern const std::string_view kPolishedPrompt;
extern const std::string_view kProfessionalPrompt;  // begins with a line break
extern const std::string_view kTemplateModePrompt;  // holds "{professional_rules}" and "{template_body}"

// "professional" with a template body: the template prompt with the professional rules and the
// body put in (in one pass: text put in is never searched again); "professional" alone: the
// professional prompt; "polished": the polished prompt; any other mode: the exact prompt.
std::string choose_system_prompt(std::string_view mode, const std::optional<std::string>& template_body);

}  // namespace brindlex
