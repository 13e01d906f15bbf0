#include <gtest/gtest.h>

#include "transcript_text/corrections.h"

namespace brindlex::transcript_text {
namespace {

TEST(ApplyCorrection, Table) {
  struct Case {
    std::string text, from, to, expected;
  };
  const Case cases[] = {
      {"Teh TEH teh", "teh", "the", "the the the"},  // replacement inserted as stored
      {"keep me", "", "x", "keep me"},               // empty heard text: unchanged
      {"concatenate", "cat", "dog", "condogenate"},  // no word boundaries
      {"aaa", "aa", "b", "ba"},                      // left to right, no overlap
      {"a", "a", "aa", "aa"},                        // replacement not scanned again
      {"ab", "abc", "x", "ab"},                      // heard text longer than the rest
      {"xxab", "abc", "x", "xxab"},
      {"café CAFÉ", "Café", "coffee", "coffee coffee"},  // case of non-ASCII letters ignored
      {"cafe", "café", "x", "cafe"},                     // accents are not folded
      {"ＡＢ", "ab", "x", "ＡＢ"},                       // widths are not folded
      {"aab", "ab", "X", "aX"},                          // a failed start does not hide a later match
      {"abababc", "ababc", "!", "ab!"},
      {"get hub rocks", "get hub", "GitHub", "GitHub rocks"},
      {"  spaced  ", " ", "_", "__spaced__"},
      // U+0130 lowercases to two characters and never matches "i" followed by U+0307.
      {"\u0130x", "i\u0307x", "y", "\u0130x"},
      {"\u0130x", "\u0130X", "y", "y"},
      {"i\u0307x", "\u0130x", "y", "i\u0307x"},
      {"", "a", "b", ""},
      {"日本ab日本AB", "ab", "-", "日本-日本-"},  // multi-byte characters around ASCII matches
      {"o\u212Ay", "ok", "!", "!y"},              // KELVIN SIGN lowercases to "k"
      {"\u212A\u212A", "k\u212A", "2", "2"},
      {"aXb\xFF"
       "ab",
       "ab", "_", "aXb\uFFFD_"},  // invalid bytes come out as U+FFFD
  };
  for (const auto& c : cases)
    EXPECT_EQ(apply_correction(c.text, c.from, c.to), c.expected) << c.text << " / " << c.from;
}

TEST(NormalizeWord, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Pay-as-you-go", "payasyougo"},
      {"API key", "apikey"},
      {"--!", ""},
      {"", ""},
      {"Ünïcode 42", "ünïcode42"},
      {"İx", "i\u0307x"},
      {"ΟΔΟΣ", "οδοσ"},  // per character: no final sigma
      {"Ⅻ½", "ⅻ½"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_word(c.in), c.out) << c.in;
}

TEST(NonAlphanumerics, LeadingAndTrailing) {
  struct Case {
    std::string piece, leading, trailing;
  };
  const Case cases[] = {
      {"(openai).", "(", ")."}, {"word", "", ""}, {"--", "--", "--"}, {"", "", ""}, {"«x»!", "«", "»!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leading_non_alphanumerics(c.piece), c.leading) << c.piece;
    EXPECT_EQ(trailing_non_alphanumerics(c.piece), c.trailing) << c.piece;
  }
}

TEST(BuildVocabularyKeys, SkipsWordsThatNeedNoRestoring) {
  const std::vector<std::string> words = {"", "kubernetes", "OpenAI", "follow-up", "!!!", "   ", "k8s", "GitHub"};
  const std::vector<VocabularyKey> expected = {{"openai", "OpenAI"}, {"followup", "follow-up"}, {"github", "GitHub"}};
  EXPECT_EQ(build_vocabulary_keys(words), expected);
}

TEST(ApplyVocabularySpelling, Table) {
  struct Case {
    std::vector<std::string> words;
    std::string text, expected;
  };
  const Case cases[] = {
      {{"OpenAI"}, "open ai, please", "OpenAI, please"},
      {{"OpenAI"}, "openai", "OpenAI"},
      {{"OpenAI"}, "(openai).", "(OpenAI)."},
      {{"OpenAI"}, "open, ai", "OpenAI"},  // the inner comma is dropped
      {{"kubernetes"}, "Kubernetes", "Kubernetes"},
      {{"GitHub", "Github"}, "github", "GitHub"},  // first key in vocabulary order wins
      {{"OpenAI"}, "no  match here ", "no  match here "},
      {{"OpenAI"}, "", ""},
      {{"pay-as-you-go"}, "pay as you go", "pay as you go"},  // four pieces are never joined
      {{"follow-up"}, "we follow up", "we follow-up"},
      {{"API key"}, "an api key here", "an API key here"},
      {{"ACME", "ACME Corp"}, "acme corp rocks", "ACME Corp rocks"},  // the longest window wins
      {{"OpenAI"}, "open\tai", "OpenAI"},                             // tabs do not split
      {{"OpenAI"}, "open\nai x", "OpenAI x"},                         // a line break inside a piece is lost
      {{"OpenAI"}, "  openai  ", "OpenAI  "},                         // empty pieces join a window: the leading ones go
      {{}, "a  b ", "a  b "},
      {{"kubernetes", "   "}, "x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_vocabulary_spelling(c.text, c.words), c.expected) << c.text;
}

}  // namespace
}  // namespace brindlex::transcript_text
