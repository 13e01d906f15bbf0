/*
 * Pins how dictated amounts and the spoken command "full stop" become written text, along with two
 * helpers that look at a single word. A quantity is rewritten only as a whole, number words and
 * then a unit word; where a part does not fit, the text comes back as it was. Each table row
 * prints its input when it fails.
 */
#include <gtest/gtest.h>

#include "transcript_text/quantities.h"

namespace brindlex::transcript_text {
namespace {

TEST(ConvertSpokenQuantities, Table) {
  struct Case {
    std::string text, expected;
  };
  // A ten and a unit add up in either order: "ninety nine" is 99 and "five twenty" is 5 + 20 = 25,
  // but "fifteen five" and "five five" are refused. After "point" the words are read digit by
  // digit, so "zero five" gives .05 and "twenty" fits nowhere.
  const Case cases[] = {
      {"Take five hundred milligrams twice daily", "Take 500 mg twice daily"},
      {"two point five litres.", "2.5 L."},
      {"one thousand and fifty grams", "1050 g"},
      {"zero point two five mg", "zero point two five mg"},  // "mg" is not a unit word
      {"Five Milligrams", "5 mg"},
      {"five, milligrams", "5 mg"},
      {"point five milligrams", "point five milligrams"},
      {"five point milligrams", "five point milligrams"},
      {"five point twenty grams", "five point twenty grams"},
      {"one point zero five grams", "1.05 g"},
      {"a hundred grams", "a hundred grams"},
      {"two thousand five hundred grams", "2500 g"},
      {"ninety nine kilograms", "99 kg"},
      {"fifteen five grams", "fifteen five grams"},
      {"salt and five grams", "salt and five grams"},
      {"five  milligrams", "five  milligrams"},
      {"five", "five"},
      {"one hundred five micrograms,", "105 mcg,"},
      {"twenty five millilitres...", "25 ml..."},
      {"five twenty liters", "25 L"},
      {"five five grams", "five five grams"},
      {"and", "and"},
      {"five hundred", "five hundred"},
      {"zero grams", "0 g"},
      {"one and and two grams", "one and and two grams"},  // "two" after "and": 1 is not a multiple of ten
      {"one thousand thousand grams", "2000 g"},           // the second "thousand" adds max(0, 1) * 1000
      {"point grams", "point grams"},
      {"  five grams  ", "  5 g  "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_spoken_quantities(c.text), c.expected) << c.text;
}

// The optional keeps "zero", whose value is 0, apart from a word that has no value. "hundred"
// counts as the latter, although it multiplies inside a quantity.
TEST(NumberWordValue, Table) {
  EXPECT_EQ(number_word_value("zero"), 0u);
  EXPECT_EQ(number_word_value("Nineteen"), 19u);
  EXPECT_EQ(number_word_value("NINETY"), 90u);
  EXPECT_EQ(number_word_value("hundred"), std::nullopt);
  EXPECT_EQ(number_word_value("fourty"), std::nullopt);
  EXPECT_EQ(number_word_value("5"), std::nullopt);
  EXPECT_EQ(number_word_value(""), std::nullopt);
}

TEST(TrailingStops, Table) {
  EXPECT_EQ(trailing_stops("milligrams,"), ",");
  EXPECT_EQ(trailing_stops("grams.,."), ".,.");
  EXPECT_EQ(trailing_stops("grams!"), "");
  EXPECT_EQ(trailing_stops(""), "");
}

// Stops and commas around the command give way to its own full stop: "a full stop!?, b" loses the
// "!?," and becomes "a. b". A tab after it turns into a space, but a line break stays.
TEST(ApplySpokenFullStop, Table) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"Hello full stop", "Hello."},
      {"Hello, full stop how are you", "Hello. how are you"},
      {"Done. full stop", "Done."},
      {"Hello full stop full stop", "Hello."},
      {"Full stop here", ". here"},
      {"The full stops are", "The full stops are"},
      {"Type the word full stop", "Type the word full stop"},
      {"Type the word: full stop", "Type the word: full stop"},
      {"End full stop\nNext", "End.\nNext"},
      {"a full stop!?, b", "a. b"},
      {"a full stop\tb", "a. b"},
      {"abcfull stop", "abcfull stop"},
      {"a FULL STOP B", "a. B"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_spoken_full_stop(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace brindlex::transcript_text
