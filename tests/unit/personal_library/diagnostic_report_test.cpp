/*
 * Follows the diagnostic report from its parts to its delivery. Plain tests feed literal text to
 * the helpers that read the system name, cut and mask the log, format the facts and read the
 * support service's answer. The ReportTest fixture then runs the whole path on a test app:
 * settings and the log file go in, and the report comes out on a fake clipboard or in a scripted
 * HTTP request. Running through both halves is the rule that dictated text must not appear in the
 * report while the log file keeps it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app_core/log_file.h"
#include "app_core/settings_store.h"
#include "personal_library/diagnostic_report.h"
#include "personal_library/library_address.h"
#include "support/fake_clipboard.h"
#include "support/test_app.h"
#include "unit/personal_library/library_test_doubles.h"

namespace brindlex::personal_library {
namespace {

// Lines count from 1 and share one time stamp, so only the number tells which of them survived a
// cut.
std::string numbered_log(int lines, std::string_view ending = "\n") {
  std::string log;
  for (int i = 1; i <= lines; ++i) log += "[1767323045] line " + std::to_string(i) + std::string(ending);
  return log;
}

// Ends right after the log marker, so a caller appends the expected log part directly.
std::string header(const SystemDescription& system, std::string_view line4) {
  return "== Brindlex diagnostic report ==\nversion: 0.4.7\nos: " + system.family + " (" + system.architecture + ")\n" +
         std::string(line4) + "\n-- recent log --\n";
}

TEST(RunningSystem, NamesLinuxAndTheMachine) {
  const auto system = describe_running_system();
  EXPECT_TRUE(system.family.starts_with("linux")) << system.family;
  EXPECT_FALSE(system.architecture.empty());
  // The family is printed inside the single "os:" line, which a line feed would split.
  EXPECT_EQ(system.family.find('\n'), std::string::npos);
}

TEST(RunningSystem, ReadsTheOsReleaseName) {
  struct Case {
    std::string text, name;
  };
  // PRETTY_NAME wins even when NAME comes first, and NAME serves when it is missing. Surrounding
  // quotes of either kind are removed and escaped quotes inside are unescaped. Without either key
  // the name is empty.
  const std::vector<Case> cases = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nID=fedora\n", "Fedora"},
      {"PRETTY_NAME='Quoted \\\"one\\\"'\n", "Quoted \"one\""},
      {"ID=none\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(os_release_name(c.text), c.name) << c.text;
}

TEST(ReportText, TailKeepsTheLast150Lines) {
  struct Case {
    std::string log;
    std::string tail;
  };
  std::string last150;
  // Of 200 lines the last 150 are kept, so the first survivor is 200 - 150 + 1 = 51.
  for (int i = 51; i <= 200; ++i) last150 += "[1767323045] line " + std::to_string(i) + "\n";
  // The tail also evens out line ends: CRLF becomes a line feed and a missing final one is added.
  // That is why an empty log gives one line feed and not an empty string.
  const std::vector<Case> cases = {
      {numbered_log(200), last150},
      {numbered_log(3), numbered_log(3)},
      {numbered_log(3, "\r\n"), numbered_log(3)},
      {"[1] no final line feed", "[1] no final line feed\n"},
      {"", "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_tail(c.log, kReportLogLines), c.tail);
}

// Masking works on entries, not lines. Entry 102 runs on to a second line because the heard text
// held a line break, and both lines collapse into one masked line. The continuation of entry 103
// stays, since that entry holds no dictated text.
TEST(ReportText, DictatedTextIsMaskedAndTheRestKept) {
  const std::string log =
      "[100] pipeline: lock acquired\n"
      "[101] snippet fired: \"my sig\" (heard \"my sig\")\n"
      "[102] snippet near miss: heard \"call the bank about\n"
      "the overdraft\", closest \"call bank\"\n"
      "[103] ERROR: No speech was detected — try speaking a little louder.\n"
      "multi-line error continues\n"
      "[104] template active: \"Weekly\" (12 chars)\r\n";
  const std::string masked =
      "[100] pipeline: lock acquired\n"
      "[101] snippet fired: (dictated text left out)\n"
      "[102] snippet near miss: (dictated text left out)\n"
      "[103] ERROR: No speech was detected — try speaking a little louder.\n"
      "multi-line error continues\n"
      "[104] template active: \"Weekly\" (12 chars)\n";
  EXPECT_EQ(mask_dictated_text(log), masked);
  EXPECT_EQ(mask_dictated_text("[1] snippet fired:x\n"), "[1] snippet fired:x\n");  // not the step's line
}

TEST(ReportText, FormatsEveryCase) {
  ReportFacts facts;
  facts.version = "0.4.7";
  facts.system = {"linux, Debian GNU/Linux 12 (bookworm)", "x86_64"};
  facts.provider = "OpenAI";
  facts.cleanup = "polished";
  facts.template_active = true;
  facts.show_result = false;
  const std::string head =
      "== Brindlex diagnostic report ==\nversion: 0.4.7\nos: linux, Debian GNU/Linux 12 (bookworm) (x86_64)\n"
      "provider: OpenAI cleanup: polished template_active: true show_result: false\n-- recent log --\n";
  // The facts build up from here, so the order of the steps matters. An unknown log location
  // leaves nothing after the marker, a known one without text gives the "no log file yet" note,
  // and an empty log gives a blank line.
  EXPECT_EQ(format_diagnostic_report(facts), head);  // no log location
  facts.log_location_known = true;
  EXPECT_EQ(format_diagnostic_report(facts), head + "(no log file yet)\n");
  facts.log_text = "";
  EXPECT_EQ(format_diagnostic_report(facts), head + "\n");
  facts.log_text = "[1] snippet fired: \"a\" (heard \"secret words\")\n";
  // Formatting does the masking itself, so callers hand over the raw log text.
  EXPECT_EQ(format_diagnostic_report(facts), head + "[1] snippet fired: (dictated text left out)\n");
}

// The app is given the addresses of the fixture's own fakes, so a test can script them or read
// them after a call. GoogleTest creates a new fixture for each test.
class ReportTest : public ::testing::Test {
 protected:
  ReportTest() {
    t.app().services.clipboard = &clipboard;
    t.app().services.http = &http;
    // The endpoint is declared last but is already set here, since member initialisers run before
    // the constructor body.
    t.environment.set(std::string(kSupportEndpointVariable), endpoint);
  }
  App& app() { return t.app(); }
  testing::TestApp t;
  testing::FakeClipboard clipboard;
  testing::ScriptedHttpClient http;
  const std::string endpoint = "https://support.test/api/support-report";
};

TEST_F(ReportTest, DefaultStoreWithoutALogGivesTheGoldenText) {
  EXPECT_EQ(
      build_diagnostic_report(app()),
      header(describe_running_system(), "provider: Groq cleanup: exact template_active: false show_result: true") +
          "(no log file yet)\n");
}

TEST_F(ReportTest, SettingsAndTheLogFileFeedTheReport) {
  ASSERT_TRUE(set_setting(app(), "active_provider", "openai"));
  // Stored values are normalised for the report: "Professional" is printed in lower case and "OFF"
  // as false. The template counts as active because a name is set, and the report shows true in
  // place of the name.
  ASSERT_TRUE(set_setting(app(), "cleanup_mode", "Professional"));
  ASSERT_TRUE(set_setting(app(), "active_template", "Deleted long ago"));
  ASSERT_TRUE(set_setting(app(), "show_latest_result", "OFF"));
  ASSERT_TRUE(set_setting(app(), "openai_api_key", "sk-never-in-the-report"));
  testing::write_file(t.file("brindlex.log"), numbered_log(200));
  const std::string report = build_diagnostic_report(app());
  EXPECT_NE(report.find("provider: OpenAI cleanup: professional template_active: true show_result: false\n"),
            std::string::npos);
  EXPECT_NE(report.find("-- recent log --\n[1767323045] line 51\n"), std::string::npos);
  EXPECT_TRUE(report.ends_with("line 200\n"));
  EXPECT_EQ(report.find("line 50\n"), std::string::npos);
  EXPECT_EQ(report.find("sk-never"), std::string::npos);
}

// The byte 0xFF cannot occur in UTF-8. One such byte makes the whole file count as absent; it is
// not repaired or shown in part.
TEST_F(ReportTest, ALogThatIsNotUtf8CountsAsNoLog) {
  testing::write_file(t.file("brindlex.log"), "[1] bad \xFF byte\n");
  EXPECT_TRUE(build_diagnostic_report(app()).ends_with("-- recent log --\n(no log file yet)\n"));
}

TEST_F(ReportTest, TheLogFileItselfStaysAsWritten) {
  const std::string log = "[1] snippet fired: \"sig\" (heard \"sig\")\n";
  testing::write_file(t.file("brindlex.log"), log);
  ASSERT_TRUE(copy_diagnostic_report(app()));
  // Masking changes the report's copy of the text, and the file keeps what was dictated.
  EXPECT_EQ(testing::read_file(t.file("brindlex.log")), log);
  EXPECT_EQ(clipboard.content->find("heard \"sig\""), std::string::npos);
}

// Dictated text written through the real log never reaches the report, whatever line breaks
// and look-alike time stamps it carries.
TEST_F(ReportTest, DictatedTextWithLineBreaksStaysOutOfTheReport) {
  // Each text holds a line break followed by something like a new entry. If "[1767323045] secret
  // one" reached the file on a line of its own, masking would take it for a separate, harmless
  // entry and keep it.
  const std::string heard_texts[] = {
      "hello\n[1767323045] secret one",
      "hello\r\n[1767323045] secret two\r\nmore",
      "\n\n[0] secret three\n[1] snippet fired: secret four",
      "hello\n[99]  secret five\n[] not a stamp",
  };
  for (const std::string& heard : heard_texts) {
    append_log(app(), "snippet fired: \"sig\" (heard \"" + heard + "\")");
    append_log(app(), "snippet near miss: heard \"" + heard + "\", closest \"sig\"");
  }
  append_log(app(), "paste: done \u2014 dictation complete");
  const std::string report = build_diagnostic_report(app());
  EXPECT_EQ(report.find("secret"), std::string::npos) << report;
  EXPECT_EQ(report.find("hello"), std::string::npos) << report;
  // The stamp comes from the running clock, so the search starts at its closing bracket.
  EXPECT_NE(report.find("] paste: done"), std::string::npos);
  // Every line after the heading is an entry, masked.
  const std::string tail = report.substr(report.find("-- recent log --\n") + 17);
  // Four texts with two entries each, plus the paste line, make nine. A larger count would mean
  // that a heard text had spilled onto a line of its own. The 17 skipped above is the length of
  // the marker with its line feed.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 9) << tail;

  // Lines left at the top by a trim that cut a message short belong to no known entry.
  EXPECT_EQ(mask_dictated_text("the overdraft\", closest \"call bank\"\n[5] pipeline: lock acquired\n"),
            "[5] pipeline: lock acquired\n");
}

TEST_F(ReportTest, CopyRepliesWithTheSupportAddress) {
  auto reply = copy_diagnostic_report(app());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Report copied — paste it into an email to support@brindlex.app.");
  // The report is built a second time for the comparison, so it must not depend on anything that
  // changes between two calls, such as the current time.
  EXPECT_EQ(clipboard.content, build_diagnostic_report(app()));
  clipboard.write_failure = "clipboard busy";
  EXPECT_EQ(copy_diagnostic_report(app()).error(), "Could not copy the report: clipboard busy");
}

TEST_F(ReportTest, SendPostsTheReportAsJson) {
  http.answer(endpoint, 200, R"({"accepted": true, "message": ""})");
  auto reply = send_diagnostic_report(app());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Report sent — support can now see what your app saw. Nothing you dictated is included.");
  ASSERT_EQ(http.requests.size(), 1u);
  const auto& request = http.requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, endpoint);
  EXPECT_EQ(nlohmann::json::parse(request.body).at("report"), build_diagnostic_report(app()));
  bool json_type = false;
  // The |= keeps a match found earlier, so the header may stand anywhere in the list.
  for (const auto& [name, value] : request.headers) json_type |= name == "Content-Type" && value == "application/json";
  EXPECT_TRUE(json_type);
}

TEST(SupportAnswer, AcceptanceAndExplanations) {
  const std::string fallback = "The report could not be sent. Please try again shortly.";
  struct Case {
    long status;
    std::string body;
    std::optional<std::string> failure;  // none: accepted
  };
  // Acceptance needs status 200 and a true boolean together: 201 fails, and so does the string
  // "yes". A refusal message from the service is passed on even with status 429, but a blank or
  // missing one gives way to the fallback.
  const std::vector<Case> cases = {
      {200, R"({"accepted": true})", std::nullopt},
      {200, R"({"accepted": false, "message": "Reports are paused today."})", "Reports are paused today."},
      {200, R"({"accepted": false, "message": "   "})", fallback},
      {200, R"({"accepted": false})", fallback},
      {200, R"({"accepted": "yes"})", fallback},
      {200, "not json", fallback},
      {200, "", fallback},
      {503, "", fallback},
      {201, R"({"accepted": true})", fallback},
      {429, R"({"accepted": false, "message": "Too many reports."})", "Too many reports."},
  };
  for (const auto& c : cases) {
    auto reply = read_support_answer(c.status, c.body);
    if (!c.failure) {
      EXPECT_TRUE(reply) << c.body;
    } else {
      ASSERT_FALSE(reply) << c.body;
      EXPECT_EQ(reply.error(), *c.failure) << c.body;
    }
  }
}

TEST_F(ReportTest, UnreachableServiceGivesTheFallback) {
  http.refuse_everything("Failed to connect");
  EXPECT_EQ(send_diagnostic_report(app()).error(), "The report could not be sent. Please try again shortly.");
  t.environment.set(std::string(kSupportEndpointVariable), "http://support.test/plain");
  // Both sends end in the same message, so the recorded requests are what tells them apart.
  // Clearing them first shows that the plain http address was turned down before anything was
  // sent.
  http.requests.clear();
  EXPECT_EQ(send_diagnostic_report(app()).error(), "The report could not be sent. Please try again shortly.");
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(ReportTest, AnOversizedAnswerIsNotAnAcceptance) {
  // The message alone is as long as the limit, so the whole body exceeds it. The JSON is otherwise
  // a valid acceptance, which leaves its size as the reason for the failure.
  http.answer(endpoint, 200, R"({"accepted": true, "message": ")" + std::string(kSupportAnswerMaxBytes, 'x') + "\"}");
  EXPECT_EQ(send_diagnostic_report(app()).error(), "The report could not be sent. Please try again shortly.");
}

}  // namespace
}  // namespace brindlex::personal_library
