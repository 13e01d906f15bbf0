/*
 * Drives the personal library's commands through the command table, as a caller with JSON
 * arguments would, and checks names, reply forms and error texts. The fixture wires the app to
 * fakes whose queued work runs when the test asks for it. call() invokes a command, drains both
 * queues and returns the answer, so a test reads like a plain function call even where the command
 * works in the background.
 */
#include <gtest/gtest.h>

#include "app_core/library_files.h"
#include "personal_library/library_address.h"
#include "personal_library/personal_library_commands.h"
#include "support/fake_clipboard.h"
#include "support/fake_file_reveal.h"
#include "support/fake_main_thread.h"
#include "support/fake_runtime.h"
#include "support/test_app.h"
#include "unit/personal_library/library_test_doubles.h"

namespace brindlex {
namespace {

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    register_personal_library_commands(table);
    t.app().services.runtime = &runtime;
    t.app().services.main_thread = &main_thread;
    t.app().services.clipboard = &clipboard;
    t.app().services.file_reveal = &reveal;
    t.app().services.http = &http;
  }

  // Invokes a command and runs what it spawned and posted back to the main thread; the one
  // answer it gave.
  Result<CommandValue> call(std::string_view name, CommandValue args = CommandValue::object()) {
    // Stays empty until the responder runs, which may be during invoke itself or later, while the
    // queues are drained.
    std::optional<Result<CommandValue>> answer;
    EXPECT_TRUE(table.invoke(t.app(), name, args, [&](Result<CommandValue> r) { answer = std::move(r); })) << name;
    // Work on one queue may post to the other, so both are drained until a round runs nothing.
    // Adding the counts makes both run in each round, where || would skip the second whenever the
    // first had work. If the main thread is drained before the task that posts to it, the posted
    // step runs in the next round.
    while (runtime.run_all() + main_thread.run_all() > 0) {
    }
    EXPECT_TRUE(answer.has_value()) << name;
    // Without an answer the caller gets a failure to inspect, so the test can go on without
    // reading an empty optional.
    return answer ? *answer : fail("no answer");
  }

  CommandTable table;
  testing::TestApp t;
  testing::FakeRuntime runtime;
  testing::FakeMainThread main_thread;
  testing::FakeClipboard clipboard;
  testing::FakeFileReveal reveal;
  testing::ScriptedHttpClient http;
};

TEST_F(CommandsTest, EveryCommandIsRegisteredUnderItsName) {
  const std::vector<std::string_view> expected = {
      "add_vocab_word",         "add_vocab_words",       "remove_vocab_word",    "add_correction",
      "remove_correction",      "vocabulary_reach",      "save_snippet",         "delete_snippet",
      "save_template",          "delete_template",       "copy_template",        "set_cleanup_mode",
      "get_groq_stt_mode",      "set_groq_stt_mode",     "set_result_display",   "set_active_template",
      "export_settings",        "show_settings_file",    "copy_settings",        "paste_settings",
      "import_settings",        "fetch_library_catalog", "install_library_pack", "install_library_selection",
      "copy_diagnostic_report", "send_diagnostic_report"};
  for (auto name : expected) EXPECT_TRUE(table.contains(name)) << name;
  // The loop finds missing names; the count finds a command that was registered but is not listed
  // here.
  EXPECT_EQ(table.names().size(), expected.size());
}

TEST_F(CommandsTest, RepliesTakeTheirJsonForms) {
  struct Case {
    std::string name;
    CommandValue args;
    std::string reply;  // the compact JSON text of the answer
  };
  // The cases share one app and run in order. After "Kubernetes" is saved, "alpha, ALPHA, ---"
  // adds 1 word, counts 1 duplicate and skips 1, which makes the total 2, and vocabulary_reach
  // then reports the same 2. copy_template finds "Weekly" by the name "weekly", and an argument
  // that a command does not know is ignored.
  const std::vector<Case> cases = {
      {"add_vocab_word", {{"word", "Kubernetes"}}, "null"},
      {"add_vocab_words",
       {{"text", "alpha, ALPHA, ---"}},
       R"({"added":1,"duplicates":1,"skipped":1,"saved_total":2,"heard_total":2})"},
      {"vocabulary_reach", CommandValue::object(), R"({"saved":2,"heard":2,"provider":"groq"})"},
      {"save_template", {{"name", "Weekly"}, {"body", "Body"}}, "null"},
      {"copy_template", {{"name", "weekly"}}, "null"},
      {"get_groq_stt_mode", {{"unused", 1}}, R"("accurate")"},
      {"set_result_display", {{"show", false}}, "null"},
      {"import_settings",
       {{"content", R"({"brindlex_settings_version": 1})"}},
       R"("Imported 0 templates, 0 snippets, 0 vocabulary words, 0 corrections.")"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, c.args);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(answer->dump(), c.reply) << c.name;
  }
  // The reply to copy_template is a bare null, so the clipboard is what proves that the copy took
  // place.
  EXPECT_EQ(clipboard.content, "Body");
}

TEST_F(CommandsTest, MissingOrMistypedArgumentsRunNothing) {
  // The message names the missing argument and the command, and is compared in full; the mistyped
  // cases below pin just the beginning.
  auto missing = call("save_snippet", {{"trigger", "sig"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `expansion` for command `save_snippet`: command save_snippet missing required key expansion");
  auto mistyped = call("set_result_display", {{"show", "off"}});
  ASSERT_FALSE(mistyped);
  EXPECT_TRUE(mistyped.error().starts_with("invalid args `show` for command `set_result_display`: "))
      << mistyped.error();
  // A single string is not taken as a list of one.
  auto list = call("install_library_selection", {{"files", "one.txt"}});
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().starts_with("invalid args `files`")) << list.error();
  // Neither a file nor a request may exist, which shows that the arguments are checked before a
  // body starts.
  EXPECT_FALSE(std::filesystem::exists(t.file("snippets.json")));
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(CommandsTest, BodyFailuresAreTheBareMessage) {
  // These arguments have the right types, so the body runs and its message arrives without the
  // "invalid args" prefix. An empty list is a valid list and is refused by the body, unlike the
  // string above.
  EXPECT_EQ(call("add_correction", {{"from", ""}, {"to", ""}}).error(), "Auto-correction 'heard' text is empty.");
  EXPECT_EQ(call("install_library_selection", {{"files", CommandValue::array()}}).error(),
            "Nothing selected — tick the templates you want first.");
}

TEST_F(CommandsTest, DeferredAndTaskCommandsAnswerOnce) {
  clipboard.content = "[not a bundle]";
  EXPECT_EQ(call("paste_settings").error(),
            "What you copied does not look like Brindlex settings. Copy them again on the other computer.");
  // No export has been made in this app, so there is no file to show.
  EXPECT_EQ(call("show_settings_file").error(), "Export your settings first, then this will show you the file.");
  t.environment.set(std::string(personal_library::kLibraryBaseVariable), "https://library.test/templates/");
  // The client answers 404 to a URL it has no script for, so this also pins that the catalog is
  // looked up as catalog.json under the base address.
  http.answer("https://library.test/templates/catalog.json", 200,
              R"({"packs": [{"title": "T", "blurb": "b", "templates": []}]})");
  auto packs = call("fetch_library_catalog");
  ASSERT_TRUE(packs) << packs.error();
  EXPECT_EQ(packs->dump(), R"([{"title":"T","blurb":"b","templates":[]}])");
  // The fetch must have gone through the runtime's blocking work instead of running inside the
  // call.
  EXPECT_GE(runtime.spawned_blocking(), 1u);
}

}  // namespace
}  // namespace brindlex
