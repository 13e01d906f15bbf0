#pragma once
// The terms a speech-to-text request sends as hints, and Groq's prompt built from them. The
// vocabulary page's reach count uses these same functions, so it counts what is really sent.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex {

// Always sent first, in this order.
inline constexpr std::array<std::string_view, 13> kBuiltInTerms = {
    "Brindlex", "Groq",    "OpenAI",   "API key",       "pay-as-you-go", "follow-up", "sign-off",
    "GitHub",   "heading", "new line", "new paragraph", "full stop",     "colon"};

inline constexpr std::string_view kVocabularyPromptOpening = "Terms that may appear: ";
inline constexpr std::size_t kVocabularyPromptLimit = 860;  // bytes
inline constexpr std::size_t kOpenAiKeywordLimit = 500;     // "keywords[]" fields at most

// kBuiltInTerms, then each of `words` unchanged (not trimmed) unless the list already holds a
// term of the same byte length equal to it ignoring ASCII letter case.
std::vector<std::string> build_hint_list(std::span<const std::string> words);

// "Terms that may appear: " and the terms joined with ", ", stopping at the first term that
// would take the prompt past 860 bytes (later, shorter terms are left out too).
std::string build_vocabulary_prompt(std::span<const std::string> terms);

// How many terms (from the front) build_vocabulary_prompt fits into the prompt.
std::size_t vocabulary_prompt_term_count(std::span<const std::string> terms);

// How many terms (from the front) the OpenAI request sends: min(size, 500).
std::size_t openai_keyword_count(std::span<const std::string> terms);

}  // namespace brindlex
