/*
 * Merges the built-in terms with the user's words and works out how many fit a request. Counting
 * and building share one function, so the reported reach and the text sent agree.
 */
#include "dictation/vocabulary_prompt.h"

#include <algorithm>
#include <unordered_set>

#include "common/unicode_text.h"

namespace brindlex {

std::vector<std::string> build_hint_list(std::span<const std::string> words) {
  std::vector<std::string> terms(kBuiltInTerms.begin(), kBuiltInTerms.end());
  terms.reserve(terms.size() + words.size());
  // Terms already listed, by their ASCII-lowercase form (a hash lookup per word, not a scan).
  std::unordered_set<std::string> listed;
  listed.reserve(terms.size() + words.size());
  for (const std::string& term : terms) listed.insert(text::ascii_lower(term));
  for (const std::string& word : words) {
    // The insert also catches repeats within words: "github" is dropped because of "GitHub", and a
    // second "Ramipril" because of the first.
    if (listed.insert(text::ascii_lower(word)).second) terms.push_back(word);
  }
  return terms;
}

std::size_t vocabulary_prompt_term_count(std::span<const std::string> terms) {
  std::size_t length = kVocabularyPromptOpening.size();
  std::size_t count = 0;
  for (const std::string& term : terms) {
    // Adds 2 for the ", " before later terms: the 23-byte opening plus "Brindlex" is 31, and
    // "Groq" makes it 37. Exactly 860 still fits.
    const std::size_t grown = length + (count == 0 ? 0 : 2) + term.size();
    if (grown > kVocabularyPromptLimit) break;
    length = grown;
    ++count;
  }
  return count;
}

std::string build_vocabulary_prompt(std::span<const std::string> terms) {
  std::string prompt(kVocabularyPromptOpening);
  const std::size_t count = vocabulary_prompt_term_count(terms);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) prompt += ", ";
    prompt += terms[i];
  }
  return prompt;
}

std::size_t openai_keyword_count(std::span<const std::string> terms) {
  return std::min(terms.size(), kOpenAiKeywordLimit);
}

}  // namespace brindlex
