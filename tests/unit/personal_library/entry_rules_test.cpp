/*
 * Pins what a library entry may hold. name_problem judges a name by its characters and its length,
 * text_problem judges a body, and both give nullopt when there is nothing to object to. keep_entry
 * applies the two to one entry, answers whether it may stay, and adds each refusal to a LeftOut,
 * whose sentence() turns the tally into words for the user. The first two tests work on both sides
 * of each limit, and the last runs a mixed series of entries through one tally.
 */
#include <gtest/gtest.h>

#include "personal_library/entry_rules.h"

namespace brindlex::personal_library {
namespace {

TEST(EntryRules, NamesWithControlCharactersOrOverTheBoundAreRefused) {
  struct Case {
    std::string label;
    std::string name;
    std::optional<EntryProblem> problem;
  };
  const std::vector<Case> cases = {
      {"plain", "Clinic letter", std::nullopt},
      {"accents and CJK", "Caf\u00E9 \u4E2D\u6587 \u03A3\u03BF\u03C6\u03AF\u03B1", std::nullopt},
      {"NUL", std::string("a\0b", 3), EntryProblem::control_characters},
      {"ESC", "a\x1b[31mb", EntryProblem::control_characters},
      {"tab", "a\tb", EntryProblem::control_characters},
      {"line feed", "a\nb", EntryProblem::control_characters},
      {"DEL", "a\x7f", EntryProblem::control_characters},
      {"C1 NEL", "a\u0085b", EntryProblem::control_characters},
      {"C1 last", "a\u009Fb", EntryProblem::control_characters},
      {"line separator", "a\u2028b", EntryProblem::control_characters},
      {"paragraph separator", "a\u2029b", EntryProblem::control_characters},
      {"U+00A0 is no control", "a\u00A0b", std::nullopt},
      {"U+2027 is no control", "a\u2027b", std::nullopt},
      {"200 characters", std::string(200, 'x'), std::nullopt},
      {"200 two-byte characters",
       [] {
         // Each of these characters takes two bytes in UTF-8, so the name is 400 bytes long and
         // still accepted: the bound of 200 counts characters, not bytes.
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\u00E9";
         return s;
       }(),
       std::nullopt},
      {"201 characters", std::string(201, 'x'), EntryProblem::long_name},
      {"5,000 characters", std::string(5000, 'x'), EntryProblem::long_name},
  };
  for (const auto& c : cases) EXPECT_EQ(name_problem(c.name), c.problem) << c.label;
}

TEST(EntryRules, TextsHoldLineBreaksButNoNulAndAtMostOneMiB) {
  // Tab, line feed, carriage return and even ESC pass in a text, though each of them is refused in
  // a name.
  EXPECT_EQ(text_problem("Dear {name},\n\tThanks.\r\n\x1b"), std::nullopt);
  EXPECT_EQ(text_problem(std::string("a\0b", 3)), EntryProblem::nul_in_text);
  // The bound is inclusive: kTextMaxBytes bytes pass, one more is refused.
  EXPECT_EQ(text_problem(std::string(kTextMaxBytes, 'x')), std::nullopt);
  EXPECT_EQ(text_problem(std::string(kTextMaxBytes + 1, 'x')), EntryProblem::large_text);
}

TEST(EntryRules, WhatWasLeftOutIsSaidByKindAndWhy) {
  LeftOut left_out;
  EXPECT_EQ(left_out.sentence(), "");
  EXPECT_TRUE(keep_entry(left_out, EntryKind::template_entry, "Memo", "Body"));
  // This refusal and the next share a kind and a problem, so they merge into "2 templates"; the
  // 5,000-character name has another problem and gets its own part of the sentence.
  EXPECT_FALSE(keep_entry(left_out, EntryKind::template_entry, "a\x1b", "Body"));
  EXPECT_FALSE(keep_entry(left_out, EntryKind::template_entry, "b\u2028", "Body"));
  EXPECT_FALSE(keep_entry(left_out, EntryKind::template_entry, std::string(5000, 'n'), "Body"));
  EXPECT_FALSE(keep_entry(left_out, EntryKind::snippet, "sig", std::string("a\0", 2)));
  // A word has no separate text, so its NUL is reported as a control character in a name, unlike
  // the NUL in the snippet's text above.
  EXPECT_FALSE(keep_entry(left_out, EntryKind::word, std::string("w\0", 2)));
  EXPECT_TRUE(keep_entry(left_out, EntryKind::word, "GitHub"));
  // Both sides of a correction are names.
  EXPECT_FALSE(keep_entry(left_out, EntryKind::correction, "teh", "the\n"));
  EXPECT_FALSE(left_out.empty());
  EXPECT_EQ(left_out.sentence(),
            "Left out 2 templates with control characters in a name, 1 template with a name over 200 characters, "
            "1 snippet with a NUL character in its text, 1 vocabulary word with control characters in a name, "
            "1 correction with control characters in a name.");
}

}  // namespace
}  // namespace brindlex::personal_library
