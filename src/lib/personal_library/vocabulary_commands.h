#pragma once
// The Vocabulary page's commands: vocabulary words, auto-corrections, and how many of the
// saved words reach the speech engine. Each edit holds the vocabulary file's lock across its
// load, change and save.
#include <string>
#include <string_view>
#include <vector>

#include "app_core/app.h"
#include "common/result.h"
#include "common/unicode_text.h"
#include "records/records.h"

namespace brindlex::personal_library {

// Longest piece add_vocab_words accepts, in characters.
inline constexpr std::size_t kVocabWordMaxChars = 60;

// Cuts at line feed, carriage return, comma, tab and semicolon; trims each piece, strips the
// double quotation marks at both ends, trims again and drops empty pieces.
std::vector<std::string> split_vocab_words(std::string_view text);

// Removes every word equal to `word` ignoring case; the others keep their order.
void remove_words_ignore_case(std::vector<std::string>& words, std::string_view word);

// Removes every record whose key field equals `key` ignoring case (Correction::from, Template::name).
template <class Record>
void remove_entries_by_key(std::vector<Record>& records, std::string Record::*field, std::string_view key) {
  std::erase_if(records, [&](const Record& record) { return text::equals_ignore_case(record.*field, key); });
}

// The counting rules of add_vocab_words over a word list (pieces in order): longer than 60
// characters or without a letter or digit is skipped, equal ignoring case to a word already in
// the list is a duplicate, otherwise appended.
struct VocabWordsCount {
  std::uint64_t added = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t skipped = 0;
};
VocabWordsCount add_vocab_pieces(std::vector<std::string>& words, const std::vector<std::string>& pieces);

// How many saved words the current provider hears (the shared hint-list rules of the speech request).
records::VocabularyReach count_vocabulary_reach(const records::Vocabulary& vocabulary,
                                                const std::vector<records::Snippet>& snippets, bool groq);

Status add_vocab_word(App& app, const std::string& word);
Result<records::AddVocabWordsResult> add_vocab_words(App& app, const std::string& text);
Result<records::VocabularyReach> vocabulary_reach(App& app);
Status remove_vocab_word(App& app, const std::string& word);
Status add_correction(App& app, const std::string& from, const std::string& to);
Status remove_correction(App& app, const std::string& from);

}  // namespace brindlex::personal_library
