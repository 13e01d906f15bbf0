/*
 * Covers the path from the user's words to the vocabulary prompt: build_hint_list puts built-in
 * terms before the user's words and drops repeats, and build_vocabulary_prompt joins terms after a
 * fixed opening up to 860 bytes. Two counters report how many terms fit in that prompt and how
 * many go to OpenAI. Sizes are in bytes, and the expected numbers depend on the built-in list, so
 * changing a built-in term shifts most of them.
 */
#include "dictation/vocabulary_prompt.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

std::vector<std::string> built_in_only() { return build_hint_list({}); }

TEST(HintList, StartsWithTheThirteenBuiltInTermsInOrder) {
  const auto terms = built_in_only();
  ASSERT_EQ(terms.size(), 13u);
  EXPECT_EQ(terms.front(), "Brindlex");
  EXPECT_EQ(terms[3], "API key");
  EXPECT_EQ(terms.back(), "colon");
}

TEST(HintList, DropsWordsEqualToATermIgnoringAsciiCaseOnly) {
  // "groq" and "GITHUB" match built-in terms, while the second "kubernetes" matches a word added
  // just before it. The first spelling seen is the one kept.
  const std::vector<std::string> words = {"groq",       "colons", "GITHUB", "Kubernetes",
                                          "kubernetes", " colon", "ÉCOLE",  "école"};
  const auto terms = build_hint_list(words);
  const std::vector<std::string> added(terms.begin() + 13, terms.end());
  // "colons" only begins with a term; " colon" differs in length; É/é differ outside A to Z.
  EXPECT_EQ(added, (std::vector<std::string>{"colons", "Kubernetes", " colon", "ÉCOLE", "école"}));
}

TEST(VocabularyPrompt, BuiltInTermsAloneMake150Bytes) {
  const auto prompt = build_vocabulary_prompt(built_in_only());
  EXPECT_EQ(prompt,
            "Terms that may appear: Brindlex, Groq, OpenAI, API key, pay-as-you-go, follow-up, sign-off, GitHub, "
            "heading, new line, new paragraph, full stop, colon");
  EXPECT_EQ(prompt.size(), 150u);
}

TEST(VocabularyPrompt, NoTermsOrAnOversizedFirstTermGiveTheOpeningAlone) {
  EXPECT_EQ(build_vocabulary_prompt({}), "Terms that may appear: ");
  // The opening takes 23 bytes, so 837 more reach the limit of 860 exactly and 838 would make 861.
  // "short" is not tried once the first term has failed.
  const std::vector<std::string> too_long = {std::string(838, 'a'), "short"};
  EXPECT_EQ(build_vocabulary_prompt(too_long), "Terms that may appear: ");
  const std::vector<std::string> fits = {std::string(837, 'a')};
  EXPECT_EQ(build_vocabulary_prompt(fits).size(), 860u);
}

TEST(VocabularyPrompt, StopsAtTheFirstTermThatDoesNotFitEvenIfLaterOnesWould) {
  auto terms = built_in_only();
  // 150 bytes now; ", " + 706 bytes reaches exactly 858; then ", x" would be 861.
  terms.push_back(std::string(706, 'w'));
  terms.push_back("xy");
  terms.push_back("z");
  const auto prompt = build_vocabulary_prompt(terms);
  EXPECT_EQ(prompt.size(), 858u);
  // The count covers the terms that made it into the prompt, 13 built-in and the long one, and not
  // the 16 in the list.
  EXPECT_EQ(vocabulary_prompt_term_count(terms), 14u);
  EXPECT_TRUE(prompt.ends_with(std::string(706, 'w')));

  auto exact = built_in_only();
  exact.push_back(std::string(708, 'w'));  // 150 + 2 + 708 = 860: still in
  EXPECT_EQ(build_vocabulary_prompt(exact).size(), 860u);
  // One byte too many drops the whole term with its separator, back to 150 bytes; a term is not
  // cut to fit.
  exact.back().push_back('w');  // 861: out
  EXPECT_EQ(build_vocabulary_prompt(exact).size(), 150u);
}

TEST(VocabularyPrompt, OpenAiTakesAtMost500Terms) {
  std::vector<std::string> words;
  for (int i = 0; i < 600; ++i) words.push_back("word" + std::to_string(i));
  const auto terms = build_hint_list(words);
  // The list itself is not capped: 13 + 600 terms stay in it, and the limit of 500 applies when
  // they are counted for OpenAI.
  EXPECT_EQ(terms.size(), 613u);
  EXPECT_EQ(openai_keyword_count(terms), 500u);
  EXPECT_EQ(openai_keyword_count(built_in_only()), 13u);
}

}  // namespace
}  // namespace brindlex
