#pragma once
// Spoken headings: 'header patient info colon ...' at a sentence start becomes the line
// 'Patient Info:'. Pure; the pipeline runs it in the "professional" cleanup mode only.
#include <cstddef>
#include <string>
#include <string_view>

namespace brindlex::transcript_text {

inline constexpr std::size_t MAX_HEADING_WORDS = 8;

std::string format_spoken_headings(std::string_view text);

// Words split on whitespace; a word holding an uppercase character is kept, any other word gets
// its first character's full uppercase mapping; joined with single spaces.
std::string title_case_words(std::string_view text);
std::string title_case_word(std::string_view word);

}  // namespace brindlex::transcript_text
