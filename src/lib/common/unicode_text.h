#pragma once
// The text classes every module uses: UTF-8 text, one character = one Unicode scalar value.
// Classes and case mappings come from ICU in the root locale, never from the process locale.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::text {

// Character classes.
bool is_white_space(char32_t c);      // Unicode White_Space
bool is_letter_or_digit(char32_t c);  // Alphabetic, or general category Nd, Nl, No
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);    // general category Nd, Nl, No
bool is_uppercase(char32_t c);  // Unicode Uppercase property

// Decoding and encoding. Invalid UTF-8 decodes to U+FFFD per maximal invalid subsequence.
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view chars);
void append(std::string& out, char32_t c);
bool is_valid_utf8(std::string_view bytes);
std::string make_valid_utf8(std::string_view bytes);  // invalid sequences become U+FFFD
std::size_t char_count(std::string_view utf8);

// Trimming (White_Space at both ends) and blankness.
std::string_view trim(std::string_view utf8);
std::u32string_view trim(std::u32string_view chars);
bool is_blank(std::string_view utf8);

// Full case mappings. Whole-text lowercasing applies the final-sigma rule.
std::string to_lower(std::string_view utf8);
std::u32string to_lower(std::u32string_view chars);
std::string to_upper(std::string_view utf8);
std::u32string char_to_lower(char32_t c);  // one to three characters, no context
std::u32string char_to_upper(char32_t c);
std::string ascii_lower(std::string_view s);                            // A to Z only
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);  // A to Z only

// Two texts are equal ignoring case when their full lowercase forms are identical.
bool equals_ignore_case(std::string_view a, std::string_view b);

}  // namespace brindlex::text
