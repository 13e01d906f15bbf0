/*
 * Checks how a template body is chosen from the cleanup mode, the selected name and a list that is
 * loaded on demand. The mode is judged first, then the setting, and the loader is called only if
 * both allow a template, so a failing setting or list does not disturb other modes. The outcome
 * carries the body or an error, the lines to log and a flag for an unreadable setting. A second
 * test covers the name comparison by itself.
 */
#include <gtest/gtest.h>

#include "transcript_text/active_template_choice.h"

namespace brindlex::transcript_text {
namespace {

using records::Template;
using Name = Result<std::optional<std::string>>;
using Templates = Result<std::vector<Template>>;

struct Loader {
  Templates templates;
  int calls = 0;
  std::function<Templates()> fn() {
    // The function captures this Loader by pointer, so the Loader must outlive it; the count shows
    // whether the list was asked for at all.
    return [this] {
      ++calls;
      return templates;
    };
  }
};

TEST(ChooseActiveTemplate, Table) {
  // The first two names differ only in case, so the expected body reveals which one won. The
  // trailing space in the third must make a trimmed name miss.
  const std::vector<Template> stored = {{"discharge letter", "Dear colleague"},
                                        {"Discharge Letter", "second"},
                                        {"Weekly report ", "trailing space"},
                                        {"Письмо", "двенадцать!!"}};
  struct Case {
    std::string name;
    std::string mode;
    Name active;
    Templates templates;
    // Three outcomes are told apart: a body, success without one, and an error.
    Result<std::optional<std::string>> body;
    std::vector<std::string> log;
    int loads;
  };
  // The logged length counts characters of the body: "двенадцать!!" is ten Cyrillic letters and
  // two signs, so 12, though it takes 22 bytes in UTF-8.
  const Case cases[] = {
      {"exact mode, template selected",
       "exact",
       std::optional<std::string>("Discharge Letter"),
       stored,
       std::optional<std::string>{},
       {"template skipped: cleanup mode is \"exact\""},
       0},
      {"polished mode, none selected",
       "polished",
       std::optional<std::string>{},
       stored,
       std::optional<std::string>{},
       {},
       0},
      {"polished mode, setting unreadable",
       "polished",
       fail("store down"),
       stored,
       std::optional<std::string>{},
       {},
       0},
      {"found ignoring case, first wins",
       "professional",
       std::optional<std::string>("Discharge Letter"),
       stored,
       std::optional<std::string>("Dear colleague"),
       {"template active: \"Discharge Letter\" (14 chars)"},
       1},
      {"stored names are not trimmed",
       "professional",
       std::optional<std::string>("Weekly report"),
       stored,
       std::optional<std::string>{},
       {"template skipped: \"Weekly report\" not found among 4 installed"},
       1},
      {"characters, not bytes",
       "professional",
       std::optional<std::string>("ПИСЬМО"),
       stored,
       std::optional<std::string>("двенадцать!!"),
       {"template active: \"ПИСЬМО\" (12 chars)"},
       1},
      {"deleted template",
       "professional",
       std::optional<std::string>("Gone"),
       std::vector<Template>{},
       std::optional<std::string>{},
       {"template skipped: \"Gone\" not found among 0 installed"},
       1},
      {"professional, none selected",
       "professional",
       std::optional<std::string>{},
       stored,
       std::optional<std::string>{},
       {"template skipped: no active template selected"},
       0},
      {"professional, setting unreadable",
       "professional",
       fail("Could not read settings: locked"),
       stored,
       fail("Could not read settings: locked"),
       {},
       0},
      {"professional, templates unreadable",
       "professional",
       std::optional<std::string>("Discharge Letter"),
       fail("Could not read templates: expected value at line 1 column 1"),
       fail("Could not read templates: expected value at line 1 column 1"),
       {},
       1},
  };
  for (const auto& c : cases) {
    // A fresh Loader for each row starts the call count at zero.
    Loader loader{c.templates};
    const ActiveTemplateChoice choice = choose_active_template(c.mode, c.active, loader.fn());
    EXPECT_EQ(choice.body, c.body) << c.name;
    EXPECT_EQ(choice.log_lines, c.log) << c.name;
    EXPECT_EQ(loader.calls, c.loads) << c.name;
    // Only a failed read of the setting itself is the setting's failure.
    EXPECT_EQ(choice.setting_unread, c.name == std::string("professional, setting unreadable")) << c.name;
  }
}

TEST(FindTemplateByName, EqualsIgnoringCaseWithoutTrimming) {
  const std::vector<Template> stored = {{"Straße", "a"}, {"ΟΔΟΣ", "b"}};
  ASSERT_NE(find_template_by_name(stored, "STRAßE"), nullptr);
  EXPECT_EQ(find_template_by_name(stored, "STRAßE")->body, "a");
  // Lowercasing leaves "ß" as it is; full case folding would turn it into "ss" and make this
  // match.
  EXPECT_EQ(find_template_by_name(stored, "strasse"), nullptr);  // no case folding
  // A capital sigma at the end of a word lowercases to "ς", not "σ", so a letter-by-letter mapping
  // would miss this name.
  EXPECT_EQ(find_template_by_name(stored, "οδος")->body, "b");   // final sigma on both sides
  EXPECT_EQ(find_template_by_name(stored, " ΟΔΟΣ"), nullptr);
  EXPECT_EQ(find_template_by_name({}, ""), nullptr);
}

}  // namespace
}  // namespace brindlex::transcript_text
