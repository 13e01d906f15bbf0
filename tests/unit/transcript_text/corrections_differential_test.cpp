// The list forms of the correction, spelling and sounds-like passes against the forms they
// replaced (kept here as the reference: one correction at a time over the whole text, a linear
// search of the vocabulary keys, one sounds-like check per trigger), over generated libraries and
// texts: non-ASCII letters with multi-character lowercase forms, invalid bytes, corrections that
// overlap, chain into each other or undo each other, so that their order decides the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

#include "common/unicode_text.h"
#include "support/library_shape.h"
#include "transcript_text/corrections.h"
#include "transcript_text/snippet_match.h"

namespace brindlex::transcript_text {
namespace {

namespace reference {

// Lowercase form of one character, kept as a single unit of up to three code points. Matching
// compares whole units, so U+0130, whose form is i plus U+0307, does not match the two separate
// characters i and U+0307. The defaulted comparison covers all three slots as well as n, so unused
// slots must stay zero.
struct Lowered {
  std::array<char32_t, 3> c{};
  std::uint8_t n = 0;
  bool operator==(const Lowered&) const = default;
};

char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c; }

Lowered lowered(char32_t ch) {
  Lowered out;
  if (ch < 0x80) {
    out.c[0] = ascii_lower(ch);
    out.n = 1;
    return out;
  }
  std::u32string m = text::char_to_lower(ch);
  // The cap keeps the copy inside the array; a longer form would be cut to its first three code
  // points.
  out.n = static_cast<std::uint8_t>(std::min<std::size_t>(m.size(), out.c.size()));
  for (std::size_t k = 0; k < out.n; ++k) out.c[k] = m[k];
  return out;
}

std::vector<Lowered> lowered_all(std::u32string_view s) {
  std::vector<Lowered> out;
  for (char32_t ch : s) out.push_back(lowered(ch));
  return out;
}

// Failure table of the Knuth-Morris-Pratt search: fail[i] is the length of the longest proper
// prefix of the pattern that also ends at i. For ababc it is 0, 0, 1, 2, 0, so a mismatch on the
// c, with four units matched, goes on with two matched and does not step back in the text.
template <class T>
std::vector<std::size_t> prefix_table(const std::vector<T>& pattern) {
  std::vector<std::size_t> fail(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && !(pattern[i] == pattern[k])) k = fail[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    fail[i] = k;
  }
  return fail;
}

// Reads the length from the lead byte alone, so the text must already be valid UTF-8: a stray 0x80
// would count as two bytes. apply_correction repairs invalid text before it gets here.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Searches without decoding the whole text: a character becomes one number, its ASCII lowercase or
// -1, and the prefix table runs over those numbers. The pattern must not be empty, because
// pattern[0] is read; apply_correction returns earlier for an empty heard text.
std::string replace_ascii_pattern(std::string_view text, std::string_view from, const std::string& to) {
  std::vector<int> pattern;
  for (char ch : from) pattern.push_back(static_cast<int>(ascii_lower(static_cast<unsigned char>(ch))));
  const std::vector<std::size_t> fail = prefix_table(pattern);
  const std::size_t n = pattern.size();
  // Ring of the byte offsets where the last n characters began. A match spans n characters but not
  // always n bytes, since KELVIN SIGN takes three bytes and matches k, so the start cannot be
  // computed from i. For ok in o, U+212A, y the ring holds 0 and 1, and the match covers bytes 0
  // to 3.
  std::vector<std::size_t> starts(n);
  std::string out;
  std::size_t copied = 0, k = 0, slot = 0;
  for (std::size_t i = 0; i < text.size(); slot = (slot + 1 == n) ? 0 : slot + 1) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = std::min(sequence_length(lead), text.size() - i);
    int unit;
    if (lead < 0x80) {
      unit = static_cast<int>(ascii_lower(lead));
    } else {
      const std::u32string c = text::decode(text.substr(i, len));
      const Lowered l = lowered(c.empty() ? U'\uFFFD' : c[0]);
      // A non-ASCII character can match only if its lowercase is one ASCII character. Anything
      // else becomes -1, which equals no pattern entry, so k falls back to 0.
      unit = (l.n == 1 && l.c[0] < 0x80) ? static_cast<int>(l.c[0]) : -1;
    }
    starts[slot] = i;
    i += len;
    while (k > 0 && unit != pattern[k]) k = fail[k - 1];
    if (unit == pattern[k]) ++k;
    if (k == n) {
      // slot holds the offset of the character just read, so the next slot, wrapped around, holds
      // the oldest of the n, which is where the match begins.
      const std::size_t start = starts[(slot + 1 == n) ? 0 : slot + 1];
      out.append(text, copied, start - copied);
      out += to;
      copied = i;
      // Starting again from nothing keeps matches from overlapping, so aaa with aa to b gives ba.
      // It also keeps k below n for the next read of pattern[k].
      k = 0;
    }
  }
  out.append(text, copied, std::string::npos);
  return out;
}

std::string apply_correction(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return text::make_valid_utf8(text);
  const std::string replacement = text::make_valid_utf8(to);
  // An all-ASCII heard text can be searched over the bytes; any other needs decoded characters and
  // their full lowercase units.
  if (std::all_of(from.begin(), from.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
    return text::is_valid_utf8(text) ? replace_ascii_pattern(text, from, replacement)
                                     : replace_ascii_pattern(text::make_valid_utf8(text), from, replacement);
  const std::u32string chars = text::decode(text);
  const std::vector<Lowered> pattern = lowered_all(text::decode(from));
  const std::vector<Lowered> hay = lowered_all(chars);
  const std::size_t n = pattern.size();
  const std::vector<std::size_t> fail = prefix_table(pattern);
  std::string out;
  std::size_t copied = 0, k = 0;
  for (std::size_t i = 0; i < hay.size(); ++i) {
    while (k > 0 && !(hay[i] == pattern[k])) k = fail[k - 1];
    if (hay[i] == pattern[k]) ++k;
    if (k == n) {
      // One unit stands for one character here, so the start follows from the index. The text
      // between matches is written from chars, which still has its original case.
      const std::size_t start = i + 1 - n;
      for (std::size_t j = copied; j < start; ++j) text::append(out, chars[j]);
      out += replacement;
      copied = i + 1;
      k = 0;
    }
  }
  for (std::size_t j = copied; j < chars.size(); ++j) text::append(out, chars[j]);
  return out;
}

// The corrections one by one, as the pipeline applied them.
std::string apply_corrections(std::string text, const std::vector<std::pair<std::string, std::string>>& list) {
  // The next correction reads the output of the one before, so a replacement can be matched again.
  // With an empty list nothing runs and invalid bytes stay, whereas a single correction that
  // matches nothing still turns them into U+FFFD.
  for (const auto& [from, to] : list) text = apply_correction(text, from, to);
  return text;
}

bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  return text::is_letter_or_digit(c);
}

// Adds to out without clearing it, dropping signs and lowercasing the rest, so Follow-up adds
// followup.
void append_normalized(std::string& out, std::u32string_view s) {
  for (char32_t ch : s) {
    if (!is_alnum(ch)) continue;
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ascii_lower(ch)));
    } else {
      for (char32_t m : text::char_to_lower(ch)) text::append(out, m);
    }
  }
}

// A piece without a letter or digit is returned whole, by trailing_signs too, so -- gives -- from
// both. The result is a view into the caller's characters.
std::u32string_view leading_signs(std::u32string_view piece) {
  std::size_t k = 0;
  while (k < piece.size() && !is_alnum(piece[k])) ++k;
  return piece.substr(0, k);
}

std::u32string_view trailing_signs(std::u32string_view piece) {
  std::size_t k = piece.size();
  while (k > 0 && !is_alnum(piece[k - 1])) --k;
  return piece.substr(k);
}

std::string apply_vocabulary_spelling(std::string_view text, const std::vector<std::string>& words) {
  // The keys come from the library's own build_vocabulary_keys, not from a copy kept here, so the
  // reference follows whatever rules that function has.
  const std::vector<VocabularyKey> keys = build_vocabulary_keys(words);
  if (keys.empty()) return text::make_valid_utf8(text);
  const std::u32string chars = text::decode(text);
  std::vector<std::u32string_view> pieces;
  {
    // Splits at single U+0020 characters and keeps empty pieces: a, two spaces, b gives a, an
    // empty piece and b. Writing one space between pieces then restores the original run of
    // spaces.
    std::u32string_view rest(chars);
    for (;;) {
      const std::size_t space = rest.find(U' ');
      pieces.push_back(rest.substr(0, space));
      if (space == std::u32string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  std::vector<std::string> forms(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) append_normalized(forms[i], pieces[i]);
  auto find_key = [&](const std::string& form) -> const VocabularyKey* {
    // The first equal key is returned, so with GitHub and Github in the list, in that order,
    // github becomes GitHub.
    for (const VocabularyKey& k : keys)
      if (k.key == form) return &k;
    return nullptr;
  };
  std::string out;
  bool first = true;
  auto start_piece = [&] {
    // A flag is needed instead of a test for empty output, because the first piece may itself be
    // empty when the text starts with a space.
    if (!first) out.push_back(' ');
    first = false;
  };
  std::string window;
  for (std::size_t o = 0; o < pieces.size();) {
    bool hit = false;
    // Tries three, two, then one piece from o, so the longest window wins: with ACME and ACME Corp
    // in the list, acme corp becomes ACME Corp. The minimum keeps the window inside the pieces.
    for (std::size_t m = std::min<std::size_t>(3, pieces.size() - o); m >= 1; --m) {
      window.clear();
      for (std::size_t j = o; j < o + m; ++j) window += forms[j];
      // Pieces of signs or empty pieces alone give no key to look up.
      if (window.empty()) continue;
      const VocabularyKey* key = find_key(window);
      if (key == nullptr) continue;
      start_piece();
      // Signs survive only at the outer edges of the window. From (open, ai). with OpenAI come the
      // leading bracket, the word and the closing signs, while the inner comma is lost.
      out += text::encode(leading_signs(pieces[o]));
      out += text::make_valid_utf8(key->word);
      out += text::encode(trailing_signs(pieces[o + m - 1]));
      o += m;
      hit = true;
      break;
    }
    if (!hit) {
      start_piece();
      out += text::encode(pieces[o]);
      ++o;
    }
  }
  return out;
}

std::optional<std::size_t> find_sounds_like_trigger(const std::vector<std::string>& triggers, std::string_view heard) {
  // Empty triggers are skipped but still count, so the result is an index into the list as given.
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    if (!triggers[i].empty() && snippet_sounds_like(triggers[i], heard)) return i;
  }
  return std::nullopt;
}

}  // namespace reference

// Small pieces that collide often: ASCII in both cases, letters whose lowercase form is several
// characters (İ), a sign that lowercases to ASCII (KELVIN SIGN), final-sigma letters, CJK,
// spaces, punctuation and an invalid byte.
const std::vector<std::string> kPieces = {
    "a", "A",      "b", "B",      "ab",       "ba",  "aa",     "c",   "k",   "K",    "\u212A", "é", "É",
    "e", "\u0130", "i", "\u0307", "ß",        "ss",  "Σ",      "σ",   "ς",   "日本", " ",      " ", " ",
    "-", ".",      ",", "\xFF",   "\xE2\x82", "Net", "heard ", "fix", "Fix", "0",    "9",
};

// The pieces are joined without separators, so matches can cross their borders. A space is listed
// three times in kPieces and is drawn three times as often as a piece listed once.
std::string random_text(std::mt19937& rng, std::size_t max_pieces) {
  std::uniform_int_distribution<std::size_t> count(0, max_pieces);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string s;
  for (std::size_t n = count(rng); n > 0; --n) s += kPieces[pick(rng)];
  return s;
}

// Corrections whose heard text is often a piece of the text (or of a replacement made before it).
std::vector<std::pair<std::string, std::string>> random_corrections(std::mt19937& rng, const std::string& text,
                                                                    std::size_t max_count) {
  std::uniform_int_distribution<std::size_t> count(0, max_count);
  std::uniform_int_distribution<int> kind(0, 9);
  std::vector<std::pair<std::string, std::string>> list;
  // Holds the text and the replacements made so far. Cutting heard texts from it makes later
  // corrections hit earlier replacements, which produces the chains.
  std::vector<std::string> seen = {text};
  for (std::size_t n = count(rng); n > 0; --n) {
    std::string from;
    const int k = kind(rng);
    // Half of the draws cut from a known string, four in ten build a fresh heard text and one in
    // ten leaves it empty. An empty source also leaves it empty.
    if (k < 5) {  // a stretch of the text or of an earlier replacement, by bytes (may split a character)
      const std::string& source = seen[std::uniform_int_distribution<std::size_t>(0, seen.size() - 1)(rng)];
      if (!source.empty()) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, source.size() - 1)(rng);
        const std::size_t len = std::uniform_int_distribution<std::size_t>(1, 6)(rng);
        from = source.substr(at, len);
      }
    } else if (k < 9) {
      from = random_text(rng, 3);
    }  // else: an empty heard text
    std::string to = random_text(rng, 3);
    // The copy into seen must come before the move into the list below.
    seen.push_back(to);
    list.emplace_back(std::move(from), std::move(to));
  }
  return list;
}

std::string apply_list(const std::string& text, const std::vector<std::pair<std::string, std::string>>& list) {
  std::vector<CorrectionView> views;
  for (const auto& [from, to] : list) views.push_back({from, to});
  return apply_corrections(text, views);
}

TEST(CorrectionsDifferential, GeneratedTextsAndCorrectionListsGiveTheSameBytes) {
  std::mt19937 rng(20261218);
  for (int round = 0; round < 4000; ++round) {
    // One round in seven uses up to 200 pieces, the others up to 30, so long texts are covered
    // without slowing the reference much.
    const std::string text = random_text(rng, round % 7 == 0 ? 200 : 30);
    const auto list = random_corrections(rng, text, 12);
    const std::string expected = reference::apply_corrections(text, list);
    ASSERT_EQ(apply_list(text, list), expected) << "round " << round << ", text '" << text << "'";
    if (!list.empty()) {
      ASSERT_EQ(apply_correction(text, list[0].first, list[0].second),
                reference::apply_correction(text, list[0].first, list[0].second))
          << "round " << round;
    }
  }
}

TEST(CorrectionsDifferential, OrderOfOverlappingAndChainedCorrectionsDecides) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> list;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", {{"ab", "X"}, {"bc", "Y"}}, "Xc"},
      {"abc", {{"bc", "Y"}, {"ab", "X"}}, "aY"},
      {"cat", {{"cat", "dog"}, {"dog", "cow"}}, "cow"},  // a replacement is matched by a later correction
      {"cat", {{"dog", "cow"}, {"cat", "dog"}}, "dog"},
      {"abab", {{"ab", "ba"}, {"ba", "ab"}}, "abab"},  // undone
      {"ÉTÉ été", {{"été", "summer"}, {"SUMMER", "Été"}}, "Été Été"},
      {"\u0130x", {{"\u0130", "i\u0307"}, {"i\u0307x", "y"}}, "y"},
      {"heard kamitel", {{"heard ", ""}, {"kamitel", "Kamitel"}}, "Kamitel"},
      {"", {{"", "x"}, {"a", "b"}}, ""},
      {"a\xFF", {}, "a\xFF"},  // no corrections: the text as it came
      {"a\xFF", {{"zz", "y"}}, "a\uFFFD"},
  };
  // Both forms are held to the written result, so an error shared by the two would still show. For
  // example, abab becomes baba under the first correction and abab again under the second.
  for (const auto& c : cases) {
    EXPECT_EQ(apply_list(c.text, c.list), c.expected) << c.text;
    EXPECT_EQ(reference::apply_corrections(c.text, c.list), c.expected) << c.text;
  }
}

// A library of the benchmark's shape (10,000 corrections would make the reference slow; the
// shapes of the index are the same).
TEST(CorrectionsDifferential, LargeLibraryOnALongDictation) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> entry(0, 1999);
  std::vector<std::pair<std::string, std::string>> corrections;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < 2000; ++i) {
    corrections.emplace_back("heard " + testing::library_word(i), "Fixed " + testing::library_word(i));
    words.push_back(testing::library_word(i) + "Net");
  }
  // It stands last, so it sees the Fixed texts written by the earlier corrections, and the text it
  // writes is not corrected again.
  corrections.emplace_back("fixed ka", "heard ro");  // chains back into the list's own heard texts
  std::string text;
  while (text.size() < 6000) {
    // The last digit picks the kind of piece: 0 to 2 a heard phrase, 3 and 4 a word followed by
    // net, which the vocabulary pass can join, 5 to 7 plain words, 8 and 9 non-ASCII words.
    const std::size_t r = entry(rng) % 10;
    std::string piece = r < 3   ? "heard " + text::to_lower(testing::library_word(entry(rng)))
                        : r < 5 ? text::to_lower(testing::library_word(entry(rng))) + " net"
                                : std::string(r < 8 ? "the patient" : "café ÜBER straße");
    text += (text.empty() ? "" : " ") + piece;
  }
  const std::string corrected = apply_list(text, corrections);
  EXPECT_EQ(corrected, reference::apply_corrections(text, corrections));
  // Without this the comparison above could pass on a text that no correction touched.
  EXPECT_NE(corrected, text);
  EXPECT_EQ(apply_vocabulary_spelling(corrected, words), reference::apply_vocabulary_spelling(corrected, words));
}

TEST(VocabularySpellingDifferential, GeneratedWordsAndTexts) {
  const std::vector<std::string> word_pieces = {"Open", "AI", "ai", "İ", "Σ", "ß", "Net", "-", "k8s", "é", "É", "x"};
  std::mt19937 rng(42);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> words;
    for (std::size_t n = std::uniform_int_distribution<std::size_t>(0, 8)(rng); n > 0; --n) {
      std::string w;
      for (std::size_t p = std::uniform_int_distribution<std::size_t>(1, 3)(rng); p > 0; --p)
        w += word_pieces[std::uniform_int_distribution<std::size_t>(0, word_pieces.size() - 1)(rng)];
      words.push_back(w);
    }
    std::string text;
    for (std::size_t n = std::uniform_int_distribution<std::size_t>(0, 12)(rng); n > 0; --n) {
      const bool from_words = !words.empty() && rng() % 2 == 0;
      std::string piece = from_words ? text::to_lower(words[rng() % words.size()]) : random_text(rng, 2);
      // The space goes in at the middle byte, so it can break a word into two pieces that must be
      // joined again, or split a multi-byte character and leave invalid bytes.
      if (from_words && piece.size() > 2 && rng() % 2 == 0) piece.insert(piece.size() / 2, " ");
      text += (rng() % 4 == 0 ? "  " : " ") + piece;
    }
    ASSERT_EQ(apply_vocabulary_spelling(text, words), reference::apply_vocabulary_spelling(text, words))
        << "round " << round << ", text '" << text << "'";
  }
}

TEST(SoundsLikeDifferential, FirstSoundingTriggerOfAList) {
  const std::vector<std::string> pieces = {"sign", "sine", "off", "of",   "robert", "rupert", "911",
                                           "été",  " ",    "  ",  "\xFF", "a",      "b"};
  std::mt19937 rng(5);
  // A phrase may have no pieces at all, so empty triggers and an empty heard text occur too.
  auto phrase = [&] {
    std::string s;
    for (std::size_t n = std::uniform_int_distribution<std::size_t>(0, 6)(rng); n > 0; --n)
      s += (s.empty() ? "" : " ") + pieces[rng() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> triggers;
    for (std::size_t n = std::uniform_int_distribution<std::size_t>(0, 6)(rng); n > 0; --n)
      triggers.push_back(phrase());
    const std::string heard = phrase();
    ASSERT_EQ(find_sounds_like_trigger(triggers, heard), reference::find_sounds_like_trigger(triggers, heard))
        << "round " << round << ", heard '" << heard << "'";
  }
}

}  // namespace
}  // namespace brindlex::transcript_text
