/*
 * Checks how a transcript is matched to a stored snippet, from the text helpers up to the final
 * choice. The heard text is normalized, then compared with the lowercased triggers in falling
 * order of strictness: equal text, equal sound, and last a near miss that combines sound with edit
 * distance. The helper tables fix the rules one at a time, and the tier table at the end shows
 * which rule wins when several could apply.
 */
#include <gtest/gtest.h>

#include "transcript_text/snippet_match.h"

namespace brindlex::transcript_text {
namespace {

using records::Snippet;
using Kind = SnippetMatch::Kind;

TEST(NormalizeForSnippet, Table) {
  struct Case {
    std::string in, out;
  };
  // Trimming, one run of end signs and trimming again happen once, not in a loop: "hello. ." loses
  // the last "." and the space, and the first "." stays. ";" and ":" are not among the signs
  // removed.
  const Case cases[] = {
      {" Good Morning! ", "good morning"},
      {"hello. .", "hello."},
      {"Wait;", "wait;"},
      {"Note:", "note:"},
      {"?!.,", ""},
      {"", ""},
      {" \t ", ""},
      {"ΟΔΟΣ.", "οδος"},
      {"Hi!?  ", "hi"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_for_snippet(c.in), c.out) << c.in;
}

// Triggers keep their end signs while the heard text loses them, so a trigger such as "thanks!"
// can only be reached by sound. The blank trigger keeps its place, so positions still agree with
// the snippet list.
TEST(LowercaseTriggers, TrimAndLowercaseButKeepPunctuation) {
  const std::vector<Snippet> snippets = {{" Thanks! ", "x"}, {"ΟΔΟΣ", "y"}, {"", "z"}};
  EXPECT_EQ(lowercase_triggers(snippets), (std::vector<std::string>{"thanks!", "οδος", ""}));
}

TEST(SoundexCode, Table) {
  struct Case {
    std::string word, code;
  };
  // Neighbouring letters of one code count once, even across an "h": in "Ashcraft" s and c give a
  // single 2, then r gives 6 and f gives 1, so A261. A vowel separates them: "Tymczak" has cz as
  // one 2 and k as another. Letters outside ASCII are skipped, which leaves only the t of "été".
  const Case cases[] = {
      {"Robert", "R163"}, {"Rupert", "R163"}, {"Ashcraft", "A261"}, {"Pfister", "P236"}, {"Tymczak", "T522"},
      {"Lee", "L000"},    {"sign", "S250"},   {"of", "O100"},       {"off", "O100"},     {"thanks!", "T520"},
      {"123", ""},        {"", ""},           {"été", "T000"},      {"dress", "D620"},   {"address", "A362"},
  };
  for (const auto& c : cases) EXPECT_EQ(soundex_code(c.word), c.code) << c.word;
}

TEST(SnippetSoundsLike, Table) {
  struct Case {
    std::string trigger, heard;
    bool expected;
  };
  // Words are compared in pairs by their codes, so the word counts must agree and one differing
  // pair is enough to fail: "address" is A362 but "dress" is D620. Five words are still compared,
  // six are not.
  const Case cases[] = {
      {"sign off", "sign of", true},         {"thanks!", "thanks", true},      {"btw", "by the way", false},
      {"my address", "my dress", false},     {"call 911", "call nine", false},  // a word without ASCII letters never sounds like anything
      {"a b c d e f", "a b c d e f", false}, {"a b c d e", "a b c d e", true}, {"", "", false},
      {"  robert  ", "rupert", true},
  };
  for (const auto& c : cases) EXPECT_EQ(snippet_sounds_like(c.trigger, c.heard), c.expected) << c.trigger;
}

// The arguments are UTF-32, one element per code point. In UTF-8 "é" and "e" would be two edits
// apart instead of one.
TEST(LevenshteinDistance, CountsCharactersNotBytes) {
  EXPECT_EQ(levenshtein_distance(U"my address", U"my dress"), 2u);
  EXPECT_EQ(levenshtein_distance(U"", U"abc"), 3u);
  EXPECT_EQ(levenshtein_distance(U"kitten", U"sitting"), 3u);
  EXPECT_EQ(levenshtein_distance(U"é", U"e"), 1u);
}

TEST(FindSnippetNearMiss, Table) {
  struct Case {
    std::vector<std::string> triggers;
    std::string heard;
    std::optional<std::string> expected;
  };
  // Anchoring ignores case but the distance does not, so both texts have to be lowercased
  // beforehand. "my cab" is one edit of six characters from both "my cat" and "my car", about 0.83
  // each, and list order decides.
  const Case cases[] = {
      {{"my address"}, "my dress", "my address"},      // anchored on "my", distance 2 of 10: 0.8
      {{"btw"}, "by the way", std::nullopt},           // word counts differ
      {{"a b c d e f"}, "a b c d e g", std::nullopt},  // six words: never a near miss
      {{"ab cd"}, "eb fd", std::nullopt},              // 0.6, but no anchored position
      {{"my cat", "my car"}, "my cab", "my cat"},      // the earlier of two qualifying triggers
      {{"1234"}, "5678", std::nullopt},                // two empty codes anchor; similarity 0
      {{"sign off"}, "sign off", "sign off"},          // equal texts
      {{"MY ADDRESS"}, "my dress", std::nullopt},      // anchored ignoring case; distance 9 of 10
      {{}, "hello", std::nullopt},
      {{"hello"}, "", std::nullopt},
      {{""}, "", std::nullopt},
      {{"   "}, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_snippet_near_miss(c.triggers, c.heard), c.expected) << c.heard;
}

TEST(FindSnippetNearMiss, SimilarityBoundaryIsInclusiveInSinglePrecision) {
  // Both one word, anchored by equal Soundex codes (B000: only vowels and h/w after the b).
  // 20 characters, distance 11: similarity 1 - 11/20 = 0.45 in single precision -> a near miss.
  const std::string trigger = "b" + std::string(19, 'a');
  // Both heard texts are 20 characters long, so the distance is simply the number of "e"s. Twelve
  // of them give 1 - 12/20 = 0.4, just under the limit.
  const std::string heard_11 = "b" + std::string(8, 'a') + std::string(11, 'e');
  const std::string heard_12 = "b" + std::string(7, 'a') + std::string(12, 'e');
  EXPECT_EQ(find_snippet_near_miss({trigger}, heard_11), trigger);
  EXPECT_EQ(find_snippet_near_miss({trigger}, heard_12), std::nullopt);
  // Different lengths: 'b' + 10 'a' (11 chars) against 'b' + 19 'a' (20 chars): distance 9, 0.55.
  EXPECT_EQ(find_snippet_near_miss({trigger}, "b" + std::string(10, 'a')), trigger);
  EXPECT_EQ(find_snippet_near_miss({trigger}, "b" + std::string(8, 'a')), trigger);       // d = 11: 0.45
  EXPECT_EQ(find_snippet_near_miss({trigger}, "b" + std::string(7, 'a')), std::nullopt);  // d = 12
}

TEST(MatchSnippet, Tiers) {
  struct Case {
    std::vector<Snippet> snippets;
    std::string transcript;
    Kind kind;
    std::size_t index;
    std::string near;
  };
  // The six-word limit applies to sound and near misses, not to equal text: the long trigger still
  // matches exactly, but one changed word leaves it with no match at all.
  const Case cases[] = {
      {{{"Good morning", "GM"}}, " Good Morning! ", Kind::exact, 0, ""},
      {{{"thanks!", "T"}}, "thanks", Kind::sounds_like, 0, ""},
      {{{"thanks!", "T"}}, "Thanks!", Kind::sounds_like, 0, ""},  // heard 'thanks': exact never fires
      {{{"sign off", "S"}}, "Sign of.", Kind::sounds_like, 0, ""},
      {{{"robert", "R"}, {"rupert", "P"}}, "rupert", Kind::exact, 1, ""},  // exact anywhere beats sound
      {{{"my address", "A"}}, "My dress.", Kind::near_miss, 0, "my address"},
      {{{"btw", "B"}}, "by the way", Kind::none, 0, ""},
      {{}, "hello", Kind::none, 0, ""},
      {{{"one two three four five six", "X"}}, "One two three four five six.", Kind::exact, 0, ""},
      {{{"one two three four five six", "X"}}, "one two three four five sex", Kind::none, 0, ""},
      {{{"", "blank"}, {"  ", "spaces"}}, "...", Kind::none, 0, ""},  // blank triggers never fire
  };
  for (const auto& c : cases) {
    const SnippetMatch m = match_snippet(c.snippets, c.transcript);
    EXPECT_EQ(m.kind, c.kind) << c.transcript;
    // The index is compared only for a match that fires; in the other rows the 0 is a filler.
    if (m.fires()) {
      EXPECT_EQ(m.snippet_index, c.index) << c.transcript;
    }
    EXPECT_EQ(m.near_miss_trigger, c.near) << c.transcript;
  }
  EXPECT_EQ(match_snippet({{"Good morning", "GM"}}, " Good Morning! ").heard, "good morning");
}

}  // namespace
}  // namespace brindlex::transcript_text
