/*
 * Checks how spoken heading commands become formatted lines, and the title casing they use,
 * through tables of inputs and exact outputs. A command counts at a sentence start, and its title
 * runs up to the word colon or the end of the line. Text that does not fit is expected back
 * unchanged.
 */
#include <gtest/gtest.h>

#include "transcript_text/headings.h"

namespace brindlex::transcript_text {
namespace {

TEST(FormatSpokenHeadings, Table) {
  struct Case {
    std::string text, expected;
  };
  // The marker decides the form: heading and header give title case, a colon and a line feed,
  // subtitle gives title case and a line feed, title gives capitals and two line feeds. Eight
  // words are accepted and nine are not. The end marker must be a whole word, so colonoscopy does
  // not close a title.
  const Case cases[] = {
      {"header patient info colon no known allergies.", "Patient Info:\nno known allergies."},
      {"Seen today. Heading plan colon continue current dose.", "Seen today.\nPlan:\ncontinue current dose."},
      {"title discharge summary", "DISCHARGE SUMMARY\n\n"},
      {"subtitle medications", "Medications\n"},
      {"heading assessment\nStable.", "Assessment:\nStable."},
      {"heading assessment. Stable.", "heading assessment. Stable."},
      {"The heading was clear colon yes", "The heading was clear colon yes"},
      {"heading, review of systems: colon", "Review Of Systems:\n"},
      {"heading colon intro colon", "Colon Intro:\n"},
      {"heading one two three four five six seven eight nine colon",
       "heading one two three four five six seven eight nine colon"},
      {"heading one two three four five six seven eight colon", "One Two Three Four Five Six Seven Eight:\n"},
      {"heading sigmoid colonoscopy\nnext", "Sigmoid Colonoscopy:\nnext"},
      {"headings are below", "headings are below"},
      {"header-intro colon", "Intro:\n"},
      {"heading ECG findings colon", "ECG Findings:\n"},
      {"heading  lots   of  space colon x", "Lots Of Space:\nx"},
      {"title ßig deal colon", "SSIG DEAL\n\n"},  // full uppercasing: ß becomes SS
      {"heading ǆungla colon", "Ǆungla:\n"},      // uppercase mapping, not title case
      {"Done!   heading a colon b", "Done!\nA:\nb"},
      {"x.\n\theading a colon", "x.\n\t\nA:\n"},  // a tab keeps the sentence start
      {"   heading a colon", "\nA:\n"},           // output of spaces only becomes one line feed
      {"heading colon", "Colon:\n"},              // "colon" at the title start is the title
      {"heading", "heading"},
      {"heading ", "heading "},
      {"heading \t colon", "heading \t colon"},  // blank title
      {"heading a colon,.: \nnext", "A:\nnext"},
      {"heading a colon\n\nnext", "A:\n\nnext"},  // only one line feed is taken after a heading
      {"heading a colonel colon", "A Colonel:\n"},
      {"heading a\nheading b", "A:\nB:\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_spoken_headings(c.text), c.expected) << c.text;
}

TEST(TitleCaseWords, Table) {
  struct Case {
    std::string in, out;
  };
  // Runs of whitespace shrink to one space and the ends are trimmed. Words that already hold a
  // capital, such as iPhone, keep their spelling.
  const Case cases[] = {
      {"patient info", "Patient Info"},
      {"ECG findings", "ECG Findings"},
      {"  a \t b  ", "A B"},
      {"iPhone", "iPhone"},
      {"ßig", "SSig"},
      {"", ""},
      {"élan vital", "Élan Vital"},
      {"123 go", "123 Go"},
  };
  for (const auto& c : cases) EXPECT_EQ(title_case_words(c.in), c.out) << c.in;
  EXPECT_EQ(title_case_word("word"), "Word");
  EXPECT_EQ(title_case_word("mIxed"), "mIxed");
}

}  // namespace
}  // namespace brindlex::transcript_text
