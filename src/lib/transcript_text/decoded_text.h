#pragma once
// Small helpers shared by the transcript passes, working on decoded text (one element = one
// Unicode scalar value). ASCII characters take a fast path; everything else goes through the
// common ICU-backed classes.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/unicode_text.h"

namespace brindlex::transcript_text::detail {

inline bool is_ws(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return text::is_white_space(c);
}

inline bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  return text::is_letter_or_digit(c);
}

inline char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c; }

// Whether s, ASCII-lowercased, continues at position i with the (lower-case ASCII) phrase.
inline bool continues_with(std::u32string_view s, std::size_t i, std::string_view phrase) {
  if (i > s.size() || s.size() - i < phrase.size()) return false;
  for (std::size_t k = 0; k < phrase.size(); ++k)
    if (ascii_lower(s[i + k]) != static_cast<char32_t>(static_cast<unsigned char>(phrase[k]))) return false;
  return true;
}

// Whether s[0, end), ASCII-lowercased, ends with the (lower-case ASCII) phrase.
inline bool ends_with_at(std::u32string_view s, std::size_t end, std::string_view phrase) {
  return end >= phrase.size() && continues_with(s, end - phrase.size(), phrase);
}

// End of s[0, end) once whitespace is trimmed from it.
inline std::size_t trim_end(std::u32string_view s, std::size_t end) {
  while (end > 0 && is_ws(s[end - 1])) --end;
  return end;
}

// End of s[0, end) once the characters of `set` (ASCII) are removed from it.
inline std::size_t strip_end(std::u32string_view s, std::size_t end, std::u32string_view set) {
  while (end > 0 && set.find(s[end - 1]) != std::u32string_view::npos) --end;
  return end;
}

// Decodes the character at byte i of valid UTF-8 and moves i past it.
inline char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  char32_t c;
  std::size_t len;
  if (b0 < 0x80) {
    c = b0;
    len = 1;
  } else if (b0 < 0xE0) {
    len = 2;
    c = i + 1 < s.size() ? ((b0 & 0x1F) << 6) | cont(1) : U'\uFFFD';
  } else if (b0 < 0xF0) {
    len = 3;
    c = i + 2 < s.size() ? ((b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2) : U'\uFFFD';
  } else {
    len = 4;
    c = i + 3 < s.size() ? ((b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3) : U'\uFFFD';
  }
  i = (i + len < s.size()) ? i + len : s.size();
  return c;
}

inline bool in_set(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

inline bool escape_words_end_at(std::u32string_view lowered, std::size_t end) {
  return ends_with_at(lowered, end, "the word") || ends_with_at(lowered, end, "the words") ||
         ends_with_at(lowered, end, "literal");
}

}  // namespace brindlex::transcript_text::detail
