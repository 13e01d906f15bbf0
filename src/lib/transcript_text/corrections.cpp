#include "transcript_text/corrections.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "transcript_text/decoded_text.h"

namespace brindlex::transcript_text {
namespace {

using detail::is_alnum;

// A character's full lowercase mapping (one to three characters).
struct Lowered {
  std::array<char32_t, 3> c{};
  std::uint8_t n = 0;
  bool operator==(const Lowered&) const = default;
};

Lowered lowered(char32_t ch) {
  Lowered out;
  if (ch < 0x80) {
    out.c[0] = detail::ascii_lower(ch);
    out.n = 1;
    return out;
  }
  std::u32string m = text::char_to_lower(ch);
  out.n = static_cast<std::uint8_t>(std::min<std::size_t>(m.size(), out.c.size()));
  for (std::size_t k = 0; k < out.n; ++k) out.c[k] = m[k];
  return out;
}

std::vector<Lowered> lowered_all(std::u32string_view s) {
  std::vector<Lowered> out;
  out.reserve(s.size());
  for (char32_t ch : s) out.push_back(lowered(ch));
  return out;
}

void append_normalized(std::string& out, std::u32string_view s) {
  for (char32_t ch : s) {
    if (!is_alnum(ch)) continue;
    if (ch < 0x80) {
      out.push_back(static_cast<char>(detail::ascii_lower(ch)));
    } else {
      for (char32_t m : text::char_to_lower(ch)) text::append(out, m);
    }
  }
}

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

// Prefix table of a pattern for left-to-right matching without backtracking in the text.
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

// Length of the UTF-8 sequence that starts with this lead byte (the text is valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The common case of a heard text in ASCII: works on the bytes, without decoding the text. A
// character matches a pattern character when its lowercase mapping is that one ASCII character.
std::string replace_ascii_pattern(std::string_view text, std::string_view from, const std::string& to) {
  std::vector<int> pattern;
  for (char ch : from) pattern.push_back(static_cast<int>(detail::ascii_lower(static_cast<unsigned char>(ch))));
  const std::vector<std::size_t> fail = prefix_table(pattern);
  const std::size_t n = pattern.size();
  std::vector<std::size_t> starts(n);  // byte offsets of the last n characters, as a ring

  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0, k = 0, slot = 0;  // slot: ring position of the current character
  for (std::size_t i = 0; i < text.size(); slot = (slot + 1 == n) ? 0 : slot + 1) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = std::min(sequence_length(lead), text.size() - i);
    int unit;
    if (lead < 0x80) {
      unit = static_cast<int>(detail::ascii_lower(lead));
    } else {
      const std::u32string c = text::decode(text.substr(i, len));
      const Lowered l = lowered(c.empty() ? U'\uFFFD' : c[0]);
      unit = (l.n == 1 && l.c[0] < 0x80) ? static_cast<int>(l.c[0]) : -1;
    }
    starts[slot] = i;
    i += len;
    while (k > 0 && unit != pattern[k]) k = fail[k - 1];
    if (unit == pattern[k]) ++k;
    if (k == n) {
      const std::size_t start = starts[(slot + 1 == n) ? 0 : slot + 1];  // n characters back
      out.append(text, copied, start - copied);
      out += to;
      copied = i;
      k = 0;
    }
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

std::string apply_correction(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return text::make_valid_utf8(text);
  const std::string replacement = text::make_valid_utf8(to);
  if (std::all_of(from.begin(), from.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
    return text::is_valid_utf8(text) ? replace_ascii_pattern(text, from, replacement)
                                     : replace_ascii_pattern(text::make_valid_utf8(text), from, replacement);

  const std::u32string chars = text::decode(text);
  const std::vector<Lowered> pattern = lowered_all(text::decode(from));
  const std::vector<Lowered> hay = lowered_all(chars);
  const std::size_t n = pattern.size();
  const std::vector<std::size_t> fail = prefix_table(pattern);

  // Leftmost, non-overlapping matches.
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // characters before this index are already in `out`
  std::size_t k = 0;       // length of the pattern prefix matched so far
  for (std::size_t i = 0; i < hay.size(); ++i) {
    while (k > 0 && !(hay[i] == pattern[k])) k = fail[k - 1];
    if (hay[i] == pattern[k]) ++k;
    if (k == n) {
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

std::string normalize_word(std::string_view text) {
  std::string out;
  append_normalized(out, text::decode(text));
  return out;
}

std::string leading_non_alphanumerics(std::string_view piece) {
  return text::encode(leading_signs(text::decode(piece)));
}

std::string trailing_non_alphanumerics(std::string_view piece) {
  return text::encode(trailing_signs(text::decode(piece)));
}

std::vector<VocabularyKey> build_vocabulary_keys(const std::vector<std::string>& words) {
  std::vector<VocabularyKey> keys;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    const std::u32string chars = text::decode(word);
    const bool plain =
        std::all_of(chars.begin(), chars.end(), [](char32_t c) { return is_alnum(c) && !text::is_uppercase(c); });
    if (plain) continue;
    std::string key;
    append_normalized(key, chars);
    if (key.empty()) continue;
    keys.push_back({std::move(key), word});
  }
  return keys;
}

std::string apply_vocabulary_spelling(std::string_view text, const std::vector<std::string>& words) {
  const std::vector<VocabularyKey> keys = build_vocabulary_keys(words);
  if (keys.empty()) return text::make_valid_utf8(text);

  const std::u32string chars = text::decode(text);
  std::vector<std::u32string_view> pieces;
  {
    std::u32string_view rest(chars);
    for (;;) {
      const std::size_t space = rest.find(U' ');
      pieces.push_back(rest.substr(0, space));
      if (space == std::u32string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  // normalize_word works character by character, so a window's form is the concatenation of its
  // pieces' forms.
  std::vector<std::string> forms(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) append_normalized(forms[i], pieces[i]);

  auto find_key = [&](const std::string& form) -> const VocabularyKey* {
    for (const VocabularyKey& k : keys)
      if (k.key == form) return &k;
    return nullptr;
  };

  std::string out;
  out.reserve(text.size() + 16);
  bool first = true;
  auto start_piece = [&] {
    if (!first) out.push_back(' ');
    first = false;
  };
  std::string window;
  for (std::size_t o = 0; o < pieces.size();) {
    bool hit = false;
    for (std::size_t m = std::min<std::size_t>(3, pieces.size() - o); m >= 1; --m) {
      window.clear();
      for (std::size_t j = o; j < o + m; ++j) window += forms[j];
      if (window.empty()) continue;
      const VocabularyKey* key = find_key(window);
      if (key == nullptr) continue;
      start_piece();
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

}  // namespace brindlex::transcript_text
