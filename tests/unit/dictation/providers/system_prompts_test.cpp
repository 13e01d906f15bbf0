/*
 * Checks how choose_system_prompt turns a mode string and an optional template body into the
 * system prompt, and that the prompt constants have the shape this depends on. Without a template
 * the result is one of three constants. In professional mode with a template, kTemplateModePrompt
 * is used, with its two placeholders filled by the professional rules and the body. The last test
 * guards the constants' text, so an edit to a prompt can fail here without any change in code.
 */
#include "dictation/system_prompts.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

TEST(ChooseSystemPrompt, ModeAndTemplatePickThePrompt) {
  EXPECT_EQ(choose_system_prompt("exact", std::nullopt), kExactPrompt);
  // A template counts only in professional mode; here and for polished it is ignored.
  EXPECT_EQ(choose_system_prompt("exact", "Plan:"), kExactPrompt);
  EXPECT_EQ(choose_system_prompt("polished", std::nullopt), kPolishedPrompt);
  EXPECT_EQ(choose_system_prompt("polished", "Plan:"), kPolishedPrompt);
  EXPECT_EQ(choose_system_prompt("professional", std::nullopt), kProfessionalPrompt);
  // Mode names are compared with letter case, and an unknown mode falls back to the exact prompt
  // instead of failing.
  EXPECT_EQ(choose_system_prompt("Professional", std::nullopt), kExactPrompt);
  EXPECT_EQ(choose_system_prompt("anything", std::nullopt), kExactPrompt);
}

TEST(ChooseSystemPrompt, TemplatePromptHoldsTheRulesThenTheBodyBetweenTheTags) {
  const std::string body = "Drug History:\n\nPlan:";
  const std::string prompt = choose_system_prompt("professional", body);
  // The leading newline belongs to the template prompt, and the professional rules bring their
  // own, so the result opens with two newlines.
  EXPECT_TRUE(prompt.starts_with("\n" + std::string(kProfessionalPrompt) + "\n\nTEMPLATE MODE:\n"));
  EXPECT_NE(prompt.find("<template_skeleton>\n" + body + "\n</template_skeleton>"), std::string::npos);
  EXPECT_EQ(prompt.find("{professional_rules}"), std::string::npos);
  EXPECT_EQ(prompt.find("{template_body}"), std::string::npos);
}

TEST(ChooseSystemPrompt, PlaceholdersInsideTheTemplateBodyStayLiteral) {
  // The body contains both placeholder names. Filling one placeholder and then searching the whole
  // result for the other could expand text the user wrote.
  const std::string body = "A {template_body} B {professional_rules} C";
  const std::string prompt = choose_system_prompt("professional", body);
  EXPECT_NE(prompt.find("<template_skeleton>\n" + body + "\n</template_skeleton>"), std::string::npos);
  // The professional rules appear once: the body's placeholder was not expanded.
  const auto first = prompt.find(kProfessionalPrompt);
  // The next search starts at first + 1, and npos + 1 wraps round to 0, so the match has to be
  // confirmed first.
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(prompt.find(kProfessionalPrompt, first + 1), std::string::npos);
}

TEST(SystemPrompts, LayoutTheRequestRelyOn) {
  EXPECT_TRUE(kProfessionalPrompt.starts_with("\n"));
  EXPECT_TRUE(kTemplateModePrompt.starts_with("\n{professional_rules}\n\nTEMPLATE MODE:\n"));
  for (std::string_view placeholder : {"{professional_rules}", "{template_body}"}) {
    const auto at = kTemplateModePrompt.find(placeholder);
    ASSERT_NE(at, std::string_view::npos);
    // Exactly one occurrence of each placeholder is required, so replacing a single match fills
    // the prompt completely.
    EXPECT_EQ(kTemplateModePrompt.find(placeholder, at + 1), std::string_view::npos) << placeholder;
  }
  // The professional rules are inserted into the template prompt, so a placeholder name inside
  // them would put a second one into the text being filled.
  EXPECT_EQ(kProfessionalPrompt.find("{template_body}"), std::string_view::npos);
  EXPECT_EQ(kProfessionalPrompt.find("{professional_rules}"), std::string_view::npos);
  // Rules the prompts must carry.
  EXPECT_NE(kExactPrompt.find("not an assistant"), std::string_view::npos);
  EXPECT_NE(kExactPrompt.find("\"neither\""), std::string_view::npos);
  EXPECT_NE(kPolishedPrompt.find("never answer it"), std::string_view::npos);
  for (std::string_view phrase : {"\"full stop\"", "\"period period period\"", "colonoscopy", "\"trial period\"",
                                  "Patient Info:", "102°F", "130/80", "$397", "£2,500", "$3.97", "\"new paragraph\""}) {
    EXPECT_NE(kProfessionalPrompt.find(phrase), std::string_view::npos) << phrase;
  }
  EXPECT_NE(kTemplateModePrompt.find("Drug History:"), std::string_view::npos);
}

}  // namespace
}  // namespace brindlex
