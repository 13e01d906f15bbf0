#pragma once
// Judges a cleanup model's answer against the text that was sent: a result far off in length, or
// (outside professional mode) one that dropped too many words, is refused with a message.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace brindlex::transcript_text {

inline constexpr std::size_t REFUSAL_MIN_CHARS = 80;
inline constexpr float REFUSAL_LENGTH_RATIO_MIN = 0.5f;
inline constexpr float REFUSAL_LENGTH_RATIO_MAX = 2.0f;
inline constexpr float REFUSAL_MAX_DROPPED_SHARE = 0.2f;

// The accepted cleaned text (unchanged), or the refusal message.
Result<std::string> check_cleanup_result(std::string_view transcript, std::string_view cleaned, bool template_active,
                                         std::string_view cleanup_mode);

// Whitespace-separated pieces reduced by normalize_word; empty pieces and filler words dropped.
std::vector<std::string> normalized_words(std::string_view text);

bool is_filler_word(std::string_view normalized);

}  // namespace brindlex::transcript_text
