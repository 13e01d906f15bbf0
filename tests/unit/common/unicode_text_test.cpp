/*
 * Checks the text helpers with literals on which byte-wise or ASCII-only handling would give
 * another result; the tests share no state.
 */
#include <gtest/gtest.h>

#include "common/unicode_text.h"

namespace brindlex::text {
namespace {

TEST(UnicodeText, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\u00A0x\u3000", "x"},              // no-break space and ideographic space are White_Space
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not
      {"\t\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(UnicodeText, CharacterClasses) {
  EXPECT_TRUE(is_letter_or_digit(U'é'));
  EXPECT_TRUE(is_letter_or_digit(U'٣'));  // Arabic-Indic digit, Nd
  EXPECT_TRUE(is_letter_or_digit(U'Ⅻ'));  // Nl
  EXPECT_TRUE(is_letter_or_digit(U'½'));  // No
  EXPECT_FALSE(is_letter_or_digit(U'-'));
  EXPECT_FALSE(is_letter_or_digit(U'\''));
  EXPECT_TRUE(is_uppercase(U'Ä'));
  EXPECT_FALSE(is_uppercase(U'ä'));
}

TEST(UnicodeText, FullLowercaseWithFinalSigma) {
  // The last capital sigma becomes ς and the others σ, so lowercasing has to look at a letter's
  // neighbours.
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(to_lower("ΣΑ"), "σα");
  // One character becomes two, i and a combining dot above, so the result can be longer than the
  // input.
  EXPECT_EQ(to_lower("İ"), "i\u0307");
  // A single character has no neighbours to look at, so sigma gets its ordinary form here.
  EXPECT_EQ(char_to_lower(U'Σ'), U"σ");
  EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
}

TEST(UnicodeText, EqualsIgnoreCaseUsesLowercaseNotFolding) {
  EXPECT_TRUE(equals_ignore_case("Straße", "STRAßE"));
  EXPECT_FALSE(equals_ignore_case("straße", "STRASSE"));  // case folding would say equal
  EXPECT_TRUE(equals_ignore_case("ΟΔΟΣ", "οδος"));
  EXPECT_FALSE(equals_ignore_case(" a", "a"));  // nothing is trimmed
}

TEST(UnicodeText, InvalidUtf8DecodesToReplacement) {
  // C3 opens a two-byte sequence that "(" cannot continue, so C3 alone is replaced and "("
  // survives; FF never occurs in UTF-8.
  const std::string bad = "a\xC3(b\xFF";
  EXPECT_FALSE(is_valid_utf8(bad));
  EXPECT_TRUE(is_valid_utf8(make_valid_utf8(bad)));
  EXPECT_EQ(decode(bad), U"a\uFFFD(b\uFFFD");
  EXPECT_EQ(encode(decode("héllo 👋")), "héllo 👋");
}

}  // namespace
}  // namespace brindlex::text
