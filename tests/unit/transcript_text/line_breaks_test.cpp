#include <gtest/gtest.h>

#include "transcript_text/line_breaks.h"

namespace brindlex::transcript_text {
namespace {

TEST(SplitTrailingLineBreaks, Table) {
  struct Case {
    std::string text, body, suffix;
  };
  const Case cases[] = {
      {"Thanks, new line", "Thanks,", "\n"},  // the comma before the command stays
      {"See you. New paragraph.", "See you.", "\n\n"},
      {"Item new line new paragraph", "Item", "\n\n\n"},  // stacked in the order spoken
      {"new line", "", "\n"},
      {"Type the word new line", "Type the word new line", ""},
      {"Say literal newline", "Say literal newline", ""},
      {"Type the words next line!", "Type the words next line!", ""},
      {"Firstnew line", "Firstnew line", ""},
      {"the list:new line", "the list:new line", ""},  // no whitespace before the command
      {"Done.  ", "Done.  ", ""},                      // stopping keeps the text as it stood
      {"Hi NEXT PARAGRAPH?!  ", "Hi", "\n\n"},
      {"Hi newline. ", "Hi", "\n"},
      {"Say the word: new line", "Say the word:", "\n"},  // ":" is not stripped before this escape test
      {"", "", ""},
      {"   ", "   ", ""},
      {"...", "...", ""},
      {"a\tnew line", "a", "\n"},
  };
  for (const auto& c : cases) {
    const LineBreakSplit split = split_trailing_line_breaks(c.text, "professional");
    EXPECT_EQ(split.body, c.body) << c.text;
    EXPECT_EQ(split.suffix, c.suffix) << c.text;
  }
}

TEST(ApplySpokenLineBreaks, Table) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"Dear John, new paragraph, thanks for the update", "Dear John\n\nthanks for the update"},
      {"Newlines are fine", "Newlines are fine"},
      {"The newline character", "The\ncharacter"},
      {"Write the word: new line here", "Write the word: new line here"},
      {"Type the word new line", "Type the word new line"},
      {"Say literal newline", "Say literal newline"},
      {"New line hello", "\nhello"},
      {"Hello ,  new line world", "Hello \nworld"},
      {"Firstnew line", "Firstnew line"},
      {"the list:new line", "the list:\n"},
      {"one next line two next paragraph three", "one\ntwo\n\nthree"},
      {"a new line.;  B", "a\nB"},       // letters after a break keep their case
      {"a new line. ;b", "a\n;b"},       // one run of signs, then whitespace, is skipped
      {"tab\tnew line\tx", "tab\t\nx"},  // only spaces go before the break
      {"é new lineé", "é new lineé"},    // a letter outside ASCII is a letter too
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_spoken_line_breaks(c.text, "professional"), c.expected) << c.text;
}

TEST(SpokenLineBreaks, OnlyInProfessionalMode) {
  for (const char* mode : {"exact", "polished", "Professional", " professional", ""}) {
    const LineBreakSplit split = split_trailing_line_breaks("Thanks new line", mode);
    EXPECT_EQ(split.body, "Thanks new line") << mode;
    EXPECT_EQ(split.suffix, "") << mode;
    EXPECT_EQ(apply_spoken_line_breaks("a new line b", mode), "a new line b") << mode;
  }
}

}  // namespace
}  // namespace brindlex::transcript_text
