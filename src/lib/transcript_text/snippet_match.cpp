/*
 * Finds which stored snippet a dictated phrase calls for, going from strict to loose comparison.
 * match_snippet normalizes the transcript, lowercases the triggers once, and then tries equality,
 * word-by-word Soundex codes and finally edit distance. The first stage that succeeds decides the
 * result, and within a stage the earliest trigger wins. The first two stages yield a snippet
 * index; the last yields just the text of the trigger that was nearly said.
 */
#include "transcript_text/snippet_match.h"

#include <algorithm>

#include "common/unicode_text.h"
#include "transcript_text/decoded_text.h"

namespace brindlex::transcript_text {
namespace {

// Words between runs of whitespace in valid UTF-8. Stops once `limit` + 1 words are found:
// callers only need to know that there are more than `limit`.
std::vector<std::string_view> split_words(std::string_view valid, std::size_t limit = MAX_SNIPPET_WORDS) {
  // The words are views into `valid`, so callers keep that string alive in a variable of its own.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < valid.size();) {
    // next_char advances `i`, so the position of the character has to be saved first to cut the
    // word before it.
    const std::size_t at = i;
    const bool space = detail::is_ws(detail::next_char(valid, i));
    if (space && in_word) {
      words.push_back(valid.substr(start, at - start));
      in_word = false;
    } else if (!space && !in_word) {
      if (words.size() > limit) return words;
      start = at;
      in_word = true;
    }
  }
  if (in_word && words.size() <= limit) words.push_back(valid.substr(start));
  return words;
}

bool sounds_like_words(const std::vector<std::string_view>& t, const std::vector<std::string_view>& h) {
  // split_words cuts off long texts, so two of them can have equal counts here; the upper limit
  // stops them from matching on their first words alone.
  if (t.size() != h.size() || t.empty() || t.size() > MAX_SNIPPET_WORDS) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::string code = soundex_code(t[i]);
    // A word without ASCII letters, such as "12", has an empty code and rules the match out, as
    // otherwise any two numbers would sound alike.
    if (code.empty() || code != soundex_code(h[i])) return false;
  }
  return true;
}

// Expects a lowercase ASCII letter. Letters without a digit give the zero character, which differs
// from the '0' used for padding.
char soundex_digit(char letter) {
  switch (letter) {
    case 'b':
    case 'f':
    case 'p':
    case 'v':
      return '1';
    case 'c':
    case 'g':
    case 'j':
    case 'k':
    case 'q':
    case 's':
    case 'x':
    case 'z':
      return '2';
    case 'd':
    case 't':
      return '3';
    case 'l':
      return '4';
    case 'm':
    case 'n':
      return '5';
    case 'r':
      return '6';
    default:
      return 0;  // a e i o u y h w
  }
}

}  // namespace

// "Sign off?! " becomes "sign off". The stripped marks are single ASCII bytes, so cutting bytewise
// cannot split a UTF-8 character. The second trim removes a space that stood before the marks.
std::string normalize_for_snippet(std::string_view transcript) {
  const std::string valid = text::make_valid_utf8(transcript);
  std::string lowered = text::to_lower(text::trim(valid));
  std::size_t end = lowered.size();
  while (end > 0 &&
         (lowered[end - 1] == ',' || lowered[end - 1] == '.' || lowered[end - 1] == '!' || lowered[end - 1] == '?'))
    --end;
  lowered.resize(end);
  return std::string(text::trim(lowered));
}

// Ending punctuation stays, unlike in normalize_for_snippet.
std::string lowercase_trigger(std::string_view trigger) {
  const std::string valid = text::make_valid_utf8(trigger);
  return text::to_lower(text::trim(valid));
}

// One entry per snippet in the same order, blank triggers included, because match_snippet uses a
// position in this list as the snippet index.
std::vector<std::string> lowercase_triggers(const std::vector<records::Snippet>& snippets) {
  std::vector<std::string> out;
  out.reserve(snippets.size());
  for (const records::Snippet& s : snippets) out.push_back(lowercase_trigger(s.trigger));
  return out;
}

// Soundex: the first letter, then up to three digits, filled up with zeros, as in "fever" giving
// F160. Characters other than ASCII letters are dropped, so "can't" and "cant" share a code.
std::string soundex_code(std::string_view word) {
  std::string letters;
  for (char ch : word) {
    if (ch >= 'A' && ch <= 'Z')
      letters.push_back(static_cast<char>(ch - 'A' + 'a'));
    else if (ch >= 'a' && ch <= 'z')
      letters.push_back(ch);
  }
  if (letters.empty()) return {};
  std::string code(1, static_cast<char>(letters[0] - 'a' + 'A'));
  // The first letter's own digit counts as already written, so the "c" in "scan" adds nothing and
  // the code is S500.
  char previous = soundex_digit(letters[0]);
  for (std::size_t i = 1; i < letters.size() && code.size() < 4; ++i) {
    const char l = letters[i];
    if (l == 'a' || l == 'e' || l == 'i' || l == 'o' || l == 'u' || l == 'y') {
      // A vowel separates equal digits, so the same digit may be written again after it: the "v"
      // in "fever" counts although "f" has the same digit.
      previous = 0;
    } else if (l == 'h' || l == 'w') {
      // "h" and "w" leave `previous` alone, so equal digits on both sides still merge: in "ashcan"
      // the "s" and "c" give one 2, and the code is A250.
      continue;
    } else {
      const char d = soundex_digit(l);
      if (d != previous) code.push_back(d);
      previous = d;
    }
  }
  code.resize(4, '0');
  return code;
}

bool snippet_sounds_like(std::string_view lowercased_trigger, std::string_view heard) {
  const std::string t_valid = text::make_valid_utf8(lowercased_trigger);
  const std::string h_valid = text::make_valid_utf8(heard);
  return sounds_like_words(split_words(t_valid), split_words(h_valid));
}

std::optional<std::size_t> find_sounds_like_trigger(const std::vector<std::string>& lowercased_triggers,
                                                    std::string_view heard) {
  // The heard text is checked and split once, not once per trigger.
  const std::string h_valid = text::make_valid_utf8(heard);
  const auto h = split_words(h_valid);
  // Without this test a blank phrase or one over the limit would be compared with each trigger in
  // vain.
  if (h.empty() || h.size() > MAX_SNIPPET_WORDS) return std::nullopt;
  for (std::size_t i = 0; i < lowercased_triggers.size(); ++i) {
    const std::string t_valid = text::make_valid_utf8(lowercased_triggers[i]);
    if (sounds_like_words(split_words(t_valid), h)) return i;
  }
  return std::nullopt;
}

// Counts the insertions, deletions and substitutions that turn one text into the other, in
// characters. Two rows are enough because a cell depends on its own row and the one above.
std::size_t levenshtein_distance(std::u32string_view a, std::u32string_view b) {
  if (a.size() < b.size()) std::swap(a, b);  // the row runs over the shorter text
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  // Turning an empty text into the first j characters of `b` takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitute = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
    }
    // The finished row becomes `prev`, which is why the result is read from `prev` after the loop.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Returns the first trigger that is close in spelling and has the same number of words as the
// heard text. Both sides are compared as whole texts, spaces included.
std::optional<std::string> find_snippet_near_miss(const std::vector<std::string>& lowercased_triggers,
                                                  std::string_view heard) {
  const std::string h_valid = text::make_valid_utf8(heard);
  const auto h = split_words(h_valid);
  if (h.empty() || h.size() > MAX_SNIPPET_WORDS) return std::nullopt;
  std::vector<std::string> h_codes;
  for (std::string_view w : h) h_codes.push_back(soundex_code(w));
  const std::u32string h_chars = text::decode(h_valid);

  for (const std::string& trigger : lowercased_triggers) {
    const std::string t_valid = text::make_valid_utf8(trigger);
    const auto t = split_words(t_valid);
    if (t.size() != h.size()) continue;  // a blank trigger has no words and never gets here
    // At least one word must agree with its counterpart at the same position, by spelling or by
    // sound. This keeps out triggers that merely have a similar length and letters, and avoids the
    // costlier distance table for them.
    bool anchored = false;
    for (std::size_t i = 0; i < t.size() && !anchored; ++i)
      anchored = text::equals_ignore_ascii_case(t[i], h[i]) || soundex_code(t[i]) == h_codes[i];
    if (!anchored) continue;
    if (t_valid == h_valid) return trigger;
    const std::u32string t_chars = text::decode(t_valid);
    const std::size_t longest = std::max(t_chars.size(), h_chars.size());
    // The distance is at least the difference in length; when even that bound falls short of the
    // threshold the full table is not needed (same single-precision arithmetic, so same outcome).
    const std::size_t shortest = std::min(t_chars.size(), h_chars.size());
    const float best = 1.0f - static_cast<float>(longest - shortest) / static_cast<float>(longest);
    if (best < NEAR_MISS_MIN_SIMILARITY) continue;
    const std::size_t d = levenshtein_distance(t_chars, h_chars);
    // "sign out" against "sign off" differs in 2 of 8 characters, which gives 0.75. `longest`
    // cannot be zero, since both texts hold at least one word here.
    const float similarity = 1.0f - static_cast<float>(d) / static_cast<float>(longest);
    if (similarity >= NEAR_MISS_MIN_SIMILARITY) return trigger;
  }
  return std::nullopt;
}

// Each stage covers all triggers before the next begins, so an exact match late in the list beats
// a sound-alike near its start.
SnippetMatch match_snippet(const std::vector<records::Snippet>& snippets, std::string_view transcript) {
  SnippetMatch match;
  match.heard = normalize_for_snippet(transcript);
  const std::vector<std::string> triggers = lowercase_triggers(snippets);
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    // A transcript of nothing but spaces or end punctuation normalizes to an empty text, which
    // must not match a snippet with a blank trigger.
    if (!triggers[i].empty() && triggers[i] == match.heard) {
      match.kind = SnippetMatch::Kind::exact;
      match.snippet_index = i;
      return match;
    }
  }
  if (auto i = find_sounds_like_trigger(triggers, match.heard)) {
    match.kind = SnippetMatch::Kind::sounds_like;
    match.snippet_index = *i;
    return match;
  }
  if (auto near = find_snippet_near_miss(triggers, match.heard)) {
    match.kind = SnippetMatch::Kind::near_miss;
    // snippet_index is not set for a near miss, so callers have to check `kind` before using it.
    match.near_miss_trigger = std::move(*near);
  }
  return match;
}

}  // namespace brindlex::transcript_text
