// Every pass on random and adversarial input: no crash, no hang, valid UTF-8 out.
#include <gtest/gtest.h>

#include <random>

#include "common/unicode_text.h"
#include "transcript_text/active_template_choice.h"
#include "transcript_text/cleanup_check.h"
#include "transcript_text/corrections.h"
#include "transcript_text/heading_spacing.h"
#include "transcript_text/headings.h"
#include "transcript_text/line_breaks.h"
#include "transcript_text/quantities.h"
#include "transcript_text/snippet_match.h"

namespace brindlex::transcript_text {
namespace {

// Command words, units and separators are mixed with ill-formed UTF-8, such as a lead byte with
// nothing after it, a lone continuation byte, an overlong form and an encoded surrogate. The last
// entry needs the explicit length, because a plain literal would end at the NUL and give an empty
// string.
const std::vector<std::string> kFragments = {
    "new line",
    "new paragraph",
    "next line",
    "newline",
    "full stop",
    "the word",
    "literal",
    "heading",
    "header",
    "headline",
    "title",
    "subtitle",
    "colon",
    "five",
    "hundred",
    "thousand",
    "point",
    "and",
    "milligrams",
    "litres.",
    "OpenAI",
    "open",
    "ai",
    "um",
    " ",
    "  ",
    "\n",
    "\n\n",
    "\t",
    "\r",
    ",",
    ".",
    ":",
    "::",
    "!",
    "?",
    "-",
    "Σ",
    "ΟΔΟΣ",
    "İ",
    "ß",
    "ǆ",
    "é",
    "\u00A0",
    "\u3000",
    "\U0001F600",
    "\xFF",
    "\xC3",
    "\x80",
    "\xC0\x80",
    "\xED\xA0\x80",
    "\xF4\x90\x80\x80",
    "\xE2\x82",
    std::string("\0", 1),
};

// The index range runs four past the fragments, and those four draws add one random byte instead.
// Fragments are joined as they come, so words can run together and byte sequences can be cut
// short.
std::string random_text(std::mt19937& rng, std::size_t max_tokens) {
  std::uniform_int_distribution<std::size_t> count(0, max_tokens);
  std::uniform_int_distribution<std::size_t> pick(0, kFragments.size() + 3);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  for (std::size_t n = count(rng); n > 0; --n) {
    const std::size_t k = pick(rng);
    if (k < kFragments.size())
      out += kFragments[k];
    else
      out.push_back(static_cast<char>(byte(rng)));
  }
  return out;
}

// PrintToString escapes unprintable bytes, which keeps a failing input readable in the log. The
// check does not stop the test, so the remaining passes still run.
void expect_valid(const std::string& out, const char* pass, const std::string& in) {
  EXPECT_TRUE(text::is_valid_utf8(out)) << pass << " on " << testing::PrintToString(in);
}

// Sends one pair of strings through the passes: a is mostly the text, b the second operand, such
// as a heard text, a vocabulary word or a trigger. The outputs are checked for valid UTF-8, not
// for their content, so this function finds crashes and broken bytes but not wrong wording.
void run_every_pass(const std::string& a, const std::string& b) {
  expect_valid(apply_correction(a, b, b), "apply_correction", a);
  // The replacement itself is an invalid byte, so a pass that repaired only the text would fail
  // here.
  expect_valid(apply_correction(a, "new", "\xFF"), "apply_correction", a);
  expect_valid(apply_vocabulary_spelling(a, {b, "OpenAI", "follow-up", "", "   "}), "apply_vocabulary_spelling", a);
  expect_valid(normalize_word(a), "normalize_word", a);
  // The list includes an empty trigger and the text itself as a trigger, so both extremes are
  // tried on every input.
  const SnippetMatch m = match_snippet({{b, "x"}, {"open ai", "y"}, {"", "z"}, {a, "w"}}, a);
  expect_valid(m.heard, "match_snippet", a);
  expect_valid(m.near_miss_trigger, "match_snippet", a);
  expect_valid(soundex_code(a), "soundex_code", a);
  const LineBreakSplit split = split_trailing_line_breaks(a, "professional");
  expect_valid(split.body, "split_trailing_line_breaks", a);
  expect_valid(split.suffix, "split_trailing_line_breaks", a);
  expect_valid(apply_spoken_line_breaks(a, "professional"), "apply_spoken_line_breaks", a);
  expect_valid(apply_spoken_line_breaks(a, "exact"), "apply_spoken_line_breaks (exact)", a);
  expect_valid(convert_spoken_quantities(a), "convert_spoken_quantities", a);
  expect_valid(apply_spoken_full_stop(a), "apply_spoken_full_stop", a);
  expect_valid(format_spoken_headings(a), "format_spoken_headings", a);
  expect_valid(title_case_words(a), "title_case_words", a);
  for (const char* mode : {"exact", "professional"}) {
    const Result<std::string> r = check_cleanup_result(a, b, false, mode);
    // A rejected cleanup carries a message in place of a text, and that must be valid UTF-8 as
    // well.
    expect_valid(r.has_value() ? *r : r.error(), "check_cleanup_result", a);
  }
  for (const std::string& w : normalized_words(a)) expect_valid(w, "normalized_words", a);
  expect_valid(collapse_line_end_colons(a), "collapse_line_end_colons", a);
  // Both argument orders are run, so the longer string serves once as the dictated text and once
  // as the cleaned one.
  expect_valid(restore_heading_spacing(a, b), "restore_heading_spacing", a);
  expect_valid(restore_heading_spacing(b, a), "restore_heading_spacing", a);
  const ActiveTemplateChoice choice = choose_active_template("professional", std::optional<std::string>(a), [&] {
    return Result<std::vector<records::Template>>(std::vector<records::Template>{{b, a}});
  });
  // Only the presence of a body is required; its bytes are not checked, and a here may hold
  // invalid ones.
  EXPECT_TRUE(choice.body.has_value());
}

TEST(TranscriptTextFuzz, RandomInputs) {
  std::mt19937 rng(20261216);
  for (int i = 0; i < 1500; ++i) run_every_pass(random_text(rng, 40), random_text(rng, 12));
}

TEST(TranscriptTextFuzz, AdversarialInputs) {
  auto times = [](std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  // Long repeats of one unit make work that grows faster than the input visible, such as
  // rescanning from every marker or trimming a long run of spaces again and again. No time limit
  // is set, so a hang shows as a test that does not finish.
  const std::vector<std::string> inputs = {
      "",
      " ",
      std::string(5000, ' '),
      std::string(5000, '\n'),
      times("new line ", 2000),
      times("the word new line ", 500),
      times("heading x! ", 1000),
      times("x!heading-", 1000),
      times("heading a colon ", 1000),
      times("five ", 3000),
      times("hundred thousand ", 1000) + "grams",
      times("full stop ", 2000),
      times("::\n", 2000),
      times("a:\n\n", 2000),
      times("\xFF", 3000),
      times("\xC3", 3000),
      times("\xED\xA0\x80", 1000),
      std::string(3000, 'a'),
      times("open ai ", 2000),
      times("Σ", 2000),
      times("heading x! ", 300) + std::string(5000, ' '),
      times("heading ", 500) + std::string(5000, ' ') + "colon",
      "heading " + std::string(5000, '-') + "x colon",
  };
  for (const std::string& a : inputs) {
    // With the same string twice, the heard text or trigger is as long as the text. The two calls
    // below cover an empty second operand and an empty text.
    run_every_pass(a, a);
    run_every_pass(a, "");
    run_every_pass("", a);
  }
}

TEST(TranscriptTextFuzz, LongNearMissWords) {
  // One long heard word against one long trigger word with the same Soundex code: the table is
  // computed, with two rows, in time proportional to the product of the two lengths.
  const std::string heard = "b" + std::string(3000, 'a');
  // Vowels add no digit to a Soundex code, so both words reduce to their first letter and pass a
  // comparison of codes. They share nothing after the b, so no near miss is expected.
  const std::string trigger = "b" + std::string(2000, 'e');
  EXPECT_EQ(find_snippet_near_miss({trigger}, heard), std::nullopt);
}

}  // namespace
}  // namespace brindlex::transcript_text
