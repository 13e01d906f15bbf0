/*
 * Edits the stored vocabulary words and auto-corrections and counts how many of the words the
 * speech provider is sent. Pasted text passes through split_vocab_words and then add_vocab_pieces,
 * which sorts each piece into added, duplicate or skipped. Counting needs the snippets too,
 * because their triggers share the list of hints with the words. count_vocabulary_reach does it
 * for both add_vocab_words and vocabulary_reach, so the two follow the same rules.
 */
#include "personal_library/vocabulary_commands.h"

#include <unordered_set>

#include "app_core/library_files.h"
#include "app_core/setting_keys.h"
#include "common/case_index.h"
#include "common/unicode_text.h"
#include "dictation/vocabulary_prompt.h"

namespace brindlex::personal_library {
namespace {

bool is_vocab_separator(char c) { return c == '\n' || c == '\r' || c == ',' || c == '\t' || c == ';'; }

// Strips however many marks stand at the ends and leaves those inside the text. A piece of nothing
// but quotation marks becomes empty.
std::string_view strip_quotes(std::string_view piece) {
  while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
  while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
  return piece;
}

bool has_letter_or_digit(std::string_view piece) {
  for (char32_t c : text::decode(piece)) {
    if (text::is_letter_or_digit(c)) return true;
  }
  return false;
}

bool contains_ignore_case(const std::vector<std::string>& words, std::string_view word) {
  for (const auto& saved : words) {
    if (text::equals_ignore_case(saved, word)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> split_vocab_words(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Runs one step past the last character, so that the end of the text closes the last piece like
  // a separator. The size test below has to come first, as there is no character to read at that
  // step. "a, b" is cut at 1 and at 4.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_vocab_separator(text[i])) continue;
    // The second trim removes spaces that stood inside the marks: `" cat "` loses its marks, then
    // its spaces, and gives `cat`. Quotation marks do not protect a separator, so `"a, b"` becomes
    // the two pieces `a` and `b`.
    std::string_view piece = text::trim(strip_quotes(text::trim(text.substr(start, i - start))));
    if (!piece.empty()) pieces.emplace_back(piece);
    start = i + 1;
  }
  return pieces;
}

void remove_words_ignore_case(std::vector<std::string>& words, std::string_view word) {
  std::erase_if(words, [&](const std::string& saved) { return text::equals_ignore_case(saved, word); });
}

VocabWordsCount add_vocab_pieces(std::vector<std::string>& words, const std::vector<std::string>& pieces) {
  VocabWordsCount count;
  // The index saves a scan of the whole list for each piece. The stored words go in first, so
  // pieces are compared with them and, once added, with each other.
  text::CaseIndex saved(words.size() + pieces.size());
  for (std::size_t i = 0; i < words.size(); ++i) (void)saved.find_or_add(words[i], i);
  for (const auto& piece : pieces) {
    // Tested before the lookup, so an overlong piece counts as skipped even when it is already
    // stored; exactly 60 characters still pass. With "Foo" stored, the pieces "foo", "--", "bar"
    // and "Bar" give one added, one skipped and two duplicates.
    if (text::char_count(piece) > kVocabWordMaxChars || !has_letter_or_digit(piece)) {
      ++count.skipped;
    } else if (!saved.find_or_add(piece, words.size()).second) {
      ++count.duplicates;
    } else {
      words.push_back(piece);
      ++count.added;
    }
  }
  return count;
}

Status add_vocab_word(App& app, const std::string& word) {
  const std::string trimmed(text::trim(word));
  if (trimmed.empty()) return fail("Vocabulary word is empty.");
  return with_library_file_lock(app, LibraryFile::vocabulary, [&]() -> Status {
    BRINDLEX_TRY(auto vocabulary, get_vocabulary(app));
    if (!contains_ignore_case(vocabulary.words, trimmed)) vocabulary.words.push_back(trimmed);
    return save_vocabulary(app, vocabulary);
  });
}

Result<records::AddVocabWordsResult> add_vocab_words(App& app, const std::string& text) {
  VocabWordsCount count;
  records::Vocabulary saved;
  BRINDLEX_TRY_VOID(with_library_file_lock(app, LibraryFile::vocabulary, [&]() -> Status {
    BRINDLEX_TRY(saved, get_vocabulary(app));
    count = add_vocab_pieces(saved.words, split_vocab_words(text));
    return save_vocabulary(app, saved);
  }));
  // The totals of what was just saved (loaded clean, added to without repeats: as stored), not
  // of a second load of the whole file.
  BRINDLEX_TRY(auto snippets, get_snippets(app));
  const records::VocabularyReach reach = count_vocabulary_reach(saved, snippets, get_provider(app) == Provider::groq);
  return records::AddVocabWordsResult{count.added, count.duplicates, count.skipped, reach.saved, reach.heard};
}

records::VocabularyReach count_vocabulary_reach(const records::Vocabulary& vocabulary,
                                                const std::vector<records::Snippet>& snippets, bool groq) {
  // The same list the speech request sends: built-in terms, the words, then the trimmed triggers.
  std::vector<std::string> candidates = vocabulary.words;
  for (const auto& snippet : snippets) {
    std::string_view trigger = text::trim(snippet.trigger);
    if (!trigger.empty()) candidates.emplace_back(trigger);
  }
  const std::vector<std::string> terms = build_hint_list(candidates);
  const std::size_t sent = groq ? vocabulary_prompt_term_count(terms) : openai_keyword_count(terms);
  records::VocabularyReach reach;
  reach.saved = vocabulary.words.size();
  reach.provider = groq ? "groq" : "openai";
  std::unordered_set<std::string> sent_terms;
  // Only the first `sent` terms go out, so a word further back is saved but not heard. The set
  // makes each word below a single lookup instead of a scan.
  for (std::size_t i = 0; i < sent && i < terms.size(); ++i) sent_terms.insert(text::ascii_lower(terms[i]));
  for (const auto& word : vocabulary.words) {
    if (sent_terms.contains(text::ascii_lower(word))) ++reach.heard;
  }
  return reach;
}

Result<records::VocabularyReach> vocabulary_reach(App& app) {
  BRINDLEX_TRY(auto vocabulary, get_vocabulary(app));
  BRINDLEX_TRY(auto snippets, get_snippets(app));
  return count_vocabulary_reach(vocabulary, snippets, get_provider(app) == Provider::groq);
}

Status remove_vocab_word(App& app, const std::string& word) {
  const std::string trimmed(text::trim(word));
  if (trimmed.empty()) return fail("Vocabulary word is empty.");
  return with_library_file_lock(app, LibraryFile::vocabulary, [&]() -> Status {
    BRINDLEX_TRY(auto vocabulary, get_vocabulary(app));
    remove_words_ignore_case(vocabulary.words, trimmed);
    return save_vocabulary(app, vocabulary);
  });
}

Status add_correction(App& app, const std::string& from, const std::string& to) {
  const std::string heard(text::trim(from));
  const std::string replacement(text::trim(to));
  if (heard.empty()) return fail("Auto-correction 'heard' text is empty.");
  if (replacement.empty()) return fail("Auto-correction replacement is empty.");
  return with_library_file_lock(app, LibraryFile::vocabulary, [&]() -> Status {
    BRINDLEX_TRY(auto vocabulary, get_vocabulary(app));
    bool updated = false;
    for (auto& correction : vocabulary.corrections) {
      if (text::equals_ignore_case(correction.from, heard)) {
        // Both fields are replaced, so the newest spelling of the heard text wins: "Teh" given
        // over a stored "teh" leaves one entry, "Teh", in the old position.
        correction = records::Correction{heard, replacement};
        updated = true;
        break;
      }
    }
    if (!updated) vocabulary.corrections.push_back(records::Correction{heard, replacement});
    return save_vocabulary(app, vocabulary);
  });
}

Status remove_correction(App& app, const std::string& from) {
  const std::string heard(text::trim(from));
  if (heard.empty()) return fail("Auto-correction 'heard' text is empty.");
  return with_library_file_lock(app, LibraryFile::vocabulary, [&]() -> Status {
    BRINDLEX_TRY(auto vocabulary, get_vocabulary(app));
    // The member pointer tells the shared helper which field is the key. Unlike add_correction,
    // which changes the first match, this removes all of them.
    remove_entries_by_key(vocabulary.corrections, &records::Correction::from, heard);
    return save_vocabulary(app, vocabulary);
  });
}

}  // namespace brindlex::personal_library
