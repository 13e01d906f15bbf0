/*
 * Converts between UTF-8 and code points, and classifies, trims and changes the case of text, with
 * ICU supplying the Unicode data. Case changes pass through ICU's UTF-16 strings and use the root
 * locale, so results do not vary with the user's language. Ill-formed input does not stop a
 * conversion: it turns into U+FFFD.
 */
#include "common/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace brindlex::text {
namespace {

icu::UnicodeString to_icu(std::u32string_view chars) {
  return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(chars.data()),
                                       static_cast<int32_t>(chars.size()));
}

std::u32string from_icu(const icu::UnicodeString& s) {
  std::u32string out;
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // ICU stores UTF-16, so a character above U+FFFF takes two units and the index must skip both.
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
// Covers the whole number category (Nd, Nl and No), so "½" and "Ⅷ" count as well as decimal
// digits.
bool is_numeric(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }
bool is_letter_or_digit(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  // Each character takes at least one byte, so the byte count is enough room.
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence and still moves `i` on, so the
    // loop ends.
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void append(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the output valid.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 shows the split: the top bits 0x03 give C3, the low six bits 0x29 give A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append(out, c);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string make_valid_utf8(std::string_view bytes) {
  // Valid text, the usual case, is copied without the round trip through code points.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return encode(decode(bytes));
}

std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts once. The
  // count equals the number of code points only for valid UTF-8.
  for (unsigned char b : utf8) n += (b & 0xC0) != 0x80;
  return n;
}

std::u32string_view trim(std::u32string_view chars) {
  std::size_t begin = 0, end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
  return chars.substr(begin, end - begin);
}

// The result is a view into the caller's bytes, so it must not outlive them.
std::string_view trim(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // An ill-formed sequence is not white space: trimming stops there and leaves it in the result.
    // `begin` moves only after the test, so the character that ends the loop is kept.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // Steps back a whole character, so multi-byte spaces such as U+3000 are removed in one piece.
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_blank(std::string_view utf8) { return trim(utf8).empty(); }

std::u32string to_lower(std::u32string_view chars) {
  icu::UnicodeString s = to_icu(chars);
  // Lowercasing the whole text lets ICU see context: a capital sigma ending a word becomes "ς",
  // elsewhere "σ".
  s.toLower(icu::Locale::getRoot());
  return from_icu(s);
}

std::string to_lower(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string to_upper(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::u32string char_to_lower(char32_t c) {
  // A lone character has no context, so final sigma never applies here.
  icu::UnicodeString s(static_cast<UChar32>(c));
  // The result is a string because one character can become several: U+0130 gives "i" and the
  // combining dot U+0307.
  s.toLower(icu::Locale::getRoot());
  return from_icu(s);
}

std::u32string char_to_upper(char32_t c) {
  icu::UnicodeString s(static_cast<UChar32>(c));
  // Full case mapping can lengthen the text: "ß" gives "SS".
  s.toUpper(icu::Locale::getRoot());
  return from_icu(s);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // ASCII case changes keep the length, so different sizes settle the answer. The Unicode
  // comparison below cannot take this shortcut.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  // Identical bytes need no conversion, which spares the common case two ICU round trips.
  if (a == b) return true;
  return to_lower(a) == to_lower(b);
}

}  // namespace brindlex::text
