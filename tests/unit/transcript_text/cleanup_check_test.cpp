#include <gtest/gtest.h>

#include <clocale>

#include "transcript_text/cleanup_check.h"

namespace brindlex::transcript_text {
namespace {

std::string chars(std::size_t n) { return std::string(n, 'x'); }

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// `count` distinct words of 7 characters each ("wordaa ", "wordab ", ...), joined by spaces.
std::vector<std::string> word_list(std::size_t count) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < count; ++i)
    words.push_back(std::string("word") + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26));
  return words;
}

std::string join(const std::vector<std::string>& words, std::size_t skip_first = 0) {
  std::string out;
  for (std::size_t i = skip_first; i < words.size(); ++i) out += (out.empty() ? "" : " ") + words[i];
  return out;
}

const std::string kLengthError49 = "Formatting returned 0.49\u00D7 the dictation \u2014 treating it as a refusal.";
const std::string kLengthError201 = "Formatting returned 2.01\u00D7 the dictation \u2014 treating it as a refusal.";

TEST(CheckCleanupResult, LengthTable) {
  struct Case {
    std::string transcript, cleaned;
    bool template_active;
    std::string mode;
    std::optional<std::string> error;  // nothing: accepted
  };
  const Case cases[] = {
      {chars(79), "", false, "exact", std::nullopt},  // too short to judge
      {chars(80), chars(200), false, "exact",
       "Formatting returned 2.50\u00D7 the dictation \u2014 treating it as a refusal."},
      {chars(100), chars(50), false, "professional", std::nullopt},
      {chars(100), chars(200), false, "professional", std::nullopt},
      {chars(100), chars(49), false, "professional", kLengthError49},
      {chars(100), chars(201), false, "professional", kLengthError201},
      {chars(100), chars(201), false, "exact", kLengthError201},
      {chars(100), chars(1), true, "exact", std::nullopt},  // template active: nothing judged
      {chars(100), chars(1000), true, "professional", std::nullopt},
      {chars(100), "", false, "polished",
       "Formatting returned 0.00\u00D7 the dictation \u2014 treating it as a refusal."},
      // Counted in characters, not bytes (é is two bytes).
      {repeat("é", 80), chars(161), false, "professional", kLengthError201},  // 2.0125 by characters
      {repeat("é", 79), "", false, "exact", std::nullopt},
  };
  for (const auto& c : cases) {
    const Result<std::string> r = check_cleanup_result(c.transcript, c.cleaned, c.template_active, c.mode);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.transcript.size() << " / " << c.cleaned.size();
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << c.transcript.size() << " / " << c.cleaned.size() << ": " << r.error();
      EXPECT_EQ(*r, c.cleaned);
    }
  }
}

// The figure is written with "." whatever the process locale (GTK sets it from LANG at start).
TEST(CheckCleanupResult, FigureIgnoresTheProcessLocale) {
  struct Row {
    const char* locale;
    const char* decimal_point;  // what the locale itself writes, to show the row means something
  };
  const Row rows[] = {{"C", "."}, {"de_DE.UTF-8", ","}, {"fr_FR.UTF-8", ","}};
  const std::string before = std::setlocale(LC_ALL, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    // A locale that cannot be set fails the row (scripts/install-deps generates them).
    ASSERT_NE(std::setlocale(LC_ALL, row.locale), nullptr) << "locale " << row.locale << " is not available";
    EXPECT_STREQ(std::localeconv()->decimal_point, row.decimal_point);
    const Result<std::string> shorter = check_cleanup_result(chars(100), chars(49), false, "exact");
    const Result<std::string> longer = check_cleanup_result(chars(100), chars(201), false, "exact");
    std::setlocale(LC_ALL, before.c_str());
    ASSERT_FALSE(shorter.has_value());
    EXPECT_EQ(shorter.error(), kLengthError49);
    ASSERT_FALSE(longer.has_value());
    EXPECT_EQ(longer.error(), kLengthError201);
  }
}

TEST(CheckCleanupResult, DroppedWordsTable) {
  // Ten words of six characters (69 characters with spaces) padded past the 80-character floor
  // with a sign-only piece, which is no word.
  const std::vector<std::string> ten = word_list(10);
  const std::string pad = " ----------------";
  const std::string transcript = join(ten) + pad;
  struct Case {
    std::string name, cleaned, mode;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"all kept", transcript, "exact", std::nullopt},
      {"two dropped (0.2 exactly)", join(ten, 2) + pad + " xxxxxxxxxxxxx", "exact", std::nullopt},
      {"three dropped", join(ten, 3) + pad + " xxxxxxxxxxxxxxxxxxxxx", "polished",
       "Formatting dropped 30% of the words \u2014 treating it as a refusal."},
      {"nothing shared, professional", std::string(transcript.size(), 'z'), "professional", std::nullopt},
      {"nothing shared, exact", std::string(transcript.size(), 'z'), "exact",
       "Formatting dropped 100% of the words \u2014 treating it as a refusal."},
  };
  for (const auto& c : cases) {
    const Result<std::string> r = check_cleanup_result(transcript, c.cleaned, false, c.mode);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
    }
  }
}

TEST(CheckCleanupResult, CaseSignsRepeatsAndFillers) {
  const std::string transcript =
      "Dr. Smith's notes say the patient is very very well today and stable overall um uh hmm";
  ASSERT_GE(transcript.size(), 80u);
  // Case and signs do not count; fillers the model removed are not dropped words.
  EXPECT_TRUE(check_cleanup_result(transcript,
                                   "dr smiths notes say the patient is very very well today and stable overall", false,
                                   "exact")
                  .has_value());
  // Five of fourteen words dropped (one 'very' and the last four): 0.357; added fillers do not help.
  const std::string cleaned = "Dr. Smith's notes say the patient is very well um um um um um um um um um um um";
  const Result<std::string> r = check_cleanup_result(transcript, cleaned, false, "exact");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Formatting dropped 36% of the words \u2014 treating it as a refusal.");
}

TEST(CheckCleanupResult, EmptyWordListPassesTheWordTest) {
  const std::string transcript = "um, uh... hmm! -- ?? " + std::string(70, '.');
  EXPECT_TRUE(check_cleanup_result(transcript, std::string(transcript.size(), 'q'), false, "exact").has_value());
}

TEST(NormalizedWords, Table) {
  EXPECT_EQ(normalized_words("Dr. Smith's  um\tUH -- very very"),
            (std::vector<std::string>{"dr", "smiths", "very", "very"}));
  EXPECT_EQ(normalized_words(""), std::vector<std::string>{});
  EXPECT_EQ(normalized_words("Umm, erm... Hmm"), std::vector<std::string>{});
  EXPECT_EQ(normalized_words("u.m. Ah-ha"), (std::vector<std::string>{"ahha"}));  // "u.m." becomes "um": a filler
}

}  // namespace
}  // namespace brindlex::transcript_text
