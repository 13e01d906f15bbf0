#pragma once
// Repairs of the user's own words after speech-to-text: auto-corrections (heard text -> replacement,
// case-insensitive, no word boundaries) and vocabulary spelling (re-casing and re-joining words the
// service returned in another case or split into up to three pieces). Pure functions; every input,
// invalid UTF-8 included, gives a result (invalid bytes come out as U+FFFD).
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlex::transcript_text {

// Replaces every occurrence of `from` (compared character by character through each character's
// full lowercase mapping) by `to`, left to right, without overlap; the inserted text is never
// scanned again. An empty `from` leaves the text unchanged.
std::string apply_correction(std::string_view text, std::string_view from, std::string_view to);

struct CorrectionView {
  std::string_view from;
  std::string_view to;
};

// apply_correction of each correction in list order, each on the text the ones before it left.
// With no corrections the text is returned as it is.
std::string apply_corrections(std::string_view text, std::span<const CorrectionView> corrections);

// One vocabulary key: normalize_word of the word, and the word as stored.
struct VocabularyKey {
  std::string key;
  std::string word;
  bool operator==(const VocabularyKey&) const = default;
};

// Keys of the words that need restoring, in list order: empty words, words of lower-case letters
// and digits only, and words without any letter or digit are left out.
std::vector<VocabularyKey> build_vocabulary_keys(const std::vector<std::string>& words);

// Gives vocabulary words back their exact spelling where the text holds them in another case or
// split at spaces into up to three pieces. With no usable key the text is returned unchanged.
std::string apply_vocabulary_spelling(std::string_view text, const std::vector<std::string>& words);

// The letters and digits of the text, each replaced by its full lowercase mapping.
// 'Pay-as-you-go' -> 'payasyougo', 'API key' -> 'apikey'.
std::string normalize_word(std::string_view text);

// Longest prefix / suffix of the piece without any letter or digit.
std::string leading_non_alphanumerics(std::string_view piece);
std::string trailing_non_alphanumerics(std::string_view piece);

}  // namespace brindlex::transcript_text
