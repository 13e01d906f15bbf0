/*
 * Checks two passes that tidy the lines around headings, each through a table of inputs and exact
 * outputs. The first shortens a doubled colon at a line end. The second takes the blank lines
 * around a heading in the dictated text and applies them to the same heading in the cleaned text,
 * leaving other lines alone.
 */
#include <gtest/gtest.h>

#include "transcript_text/heading_spacing.h"

namespace brindlex::transcript_text {
namespace {

TEST(CollapseLineEndColons, Table) {
  struct Case {
    std::string in, out;
  };
  // Exactly two colons at a line end become one; three stay, as does a pair inside a line. Spaces
  // or a carriage return after the pair are kept.
  const Case cases[] = {
      {"Plan::", "Plan:"},     {"Plan:::", "Plan:::"},     {"::", ":"}, {"Plan::  ", "Plan:  "}, {"a::b", "a::b"},
      {"Plan::\r", "Plan:\r"}, {"A::\nB::\n", "A:\nB:\n"}, {":", ":"},  {":::", ":::"},          {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_line_end_colons(c.in), c.out) << c.in;
}

TEST(RestoreHeadingSpacing, Table) {
  struct Case {
    std::string name, dictated, cleaned, expected;
  };
  // In the first case the dictated text has one blank line above Plan: and none below, so the
  // cleaned text gains one above and loses two below. Where the heading is the last non-blank
  // line, the lines below it stay as cleaned.
  const Case cases[] = {
      {"colon line", "Intro.\n\nPlan:\nContinue.", "Intro.\nPlan:\n\n\nContinue.", "Intro.\n\nPlan:\nContinue."},
      {"top of the cleaned text", "Intro.\n\n\nPlan:\n\nGo.", "\n\nPlan:\nGo.", "Plan:\n\nGo."},
      {"last non-blank line", "Intro.\n\nPlan:\n\nGo.", "Intro.\nPlan:\n\n", "Intro.\n\nPlan:\n\n"},
      {"case and surrounding whitespace", "x\n\nplan:\ny", "x\n  PLAN:  \ny", "x\n\n  PLAN:  \ny"},
      {"spoken marker", "heading plan colon\n\nContinue.", "Intro\nPlan:\nContinue.", "Intro\nPlan:\n\nContinue."},
      {"colon line wins over the marker", "heading plan colon\n\n\nx\nPlan:\ny", "Intro\nPlan:\n\n\n\ny",
       "Intro\nPlan:\ny"},
      {"letter before the marker", "subheading plan colon\n\n\nx", "a\nPlan:\nb", "a\nPlan:\nb"},
      {"marker followed by a colon", "heading: plan colon\n\n\nx", "a\nPlan:\nb", "a\nPlan:\n\n\nb"},
      {"colon line with nothing below", "a\n\nPlan:\n\n", "a\nPlan:\nb", "a\nPlan:\nb"},
      {"cleaned line that is not a key", "a\n\nPlan:\nb", "a\nOther:\n\nb", "a\nOther:\n\nb"},
      {"no markers, no colon lines", "plain text\n\nhere", "x  \n\n\ny:", "x  \n\n\ny:"},
      {"blank lines before the marker", "Intro.\n\n\nheading plan colon next", "Intro.\nPlan:\nnext",
       "Intro.\n\n\nPlan:\nnext"},
      {"more than eight words", "heading a b c d e f g h i colon\n\n\nx", "A B C D E F G H I:\nx",
       "A B C D E F G H I:\nx"},
      {"blank lines after count signs", "heading plan colon.,\n:\n\nx", "Plan:\nx", "Plan:\n\n\nx"},
      {"empty dictated text", "", "a:\n\nb", "a:\n\nb"},
      {"single colon is too short", ":\nx", "a\n:\n\n\nx", "a\n:\n\n\nx"},
  };
  for (const auto& c : cases) EXPECT_EQ(restore_heading_spacing(c.dictated, c.cleaned), c.expected) << c.name;
}

}  // namespace
}  // namespace brindlex::transcript_text
