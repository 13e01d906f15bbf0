/*
 * Checks how commands are registered by name, have their JSON arguments read, and answer exactly
 * once. The tests build two tables: one from a hand-written list with bodies that answer their own
 * name, and one from the program's own registration, which is compared with that list. A call goes
 * through invoke, which answers main bodies before it returns and leaves task bodies queued on a
 * fake runtime until run_all. Each answer lands in a counter with the last result, so a missing
 * answer and a double one both show. Task tests must set the runtime service before they invoke.
 */
#include "app_core/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "common/fill_text.h"
#include "support/fake_runtime.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using testing::FakeRuntime;
using testing::TestApp;

// Counting matters as much as the value: 0 means nothing has answered yet, and 2 would mean a call
// was answered twice, which the last result alone could not show.
struct Answer {
  int count = 0;
  // Two layers: an empty optional means no answer came, while a held Result may still be a
  // failure. So `*last` is the Result and `**last` its value, and tests check the count before
  // they look inside.
  std::optional<Result<CommandValue>> last;
};

// The responder keeps a reference, so the Answer must outlive every job that may still call it.
// Tests that leave a task queued at the end of a scope share ownership of the Answer instead.
Responder record(Answer& answer) {
  return [&answer](Result<CommandValue> result) {
    ++answer.count;
    answer.last = std::move(result);
  };
}

// The program's page commands with their arguments and where they run: `task` ones answer from
// the runtime's pool for blocking work (network, pipeline, keyring, sound server), never on the
// main thread.
struct CommandRow {
  const char* name;
  // The order counts: arguments are checked in this order, and the first bad one is the one named
  // in the refusal.
  std::vector<ArgSpec> args;
  bool task;
};

// The expected list, written by hand so that it does not depend on the registration it is compared
// with. A command added, renamed or moved between the main thread and the pool has to be changed
// here too; the order of the rows is free, since the names are sorted before comparison.
std::vector<CommandRow> program_commands() {
  return {
      {"get_provider", {}, true},
      {"get_cleanup_mode", {}, true},
      {"get_active_template", {}, true},
      {"get_result_display", {}, true},
      {"get_snippets", {}, true},
      {"get_templates", {}, true},
      {"get_vocabulary", {}, true},
      {"get_active_hotkey", {}, false},
      {"set_hotkey", {{"spec", ArgKind::Text}}, true},
      {"begin_hotkey_capture", {}, false},
      {"end_hotkey_capture", {}, false},
      {"start_recording", {}, true},
      {"stop_recording", {}, true},
      {"insert_template", {{"name", ArgKind::Text}}, true},
      {"save_api_key", {{"provider", ArgKind::Text}, {"key", ArgKind::Text}}, true},
      {"clear_api_key", {{"provider", ArgKind::Text}}, true},
      {"set_provider", {{"provider", ArgKind::Text}}, true},
      {"api_key_status", {}, true},
      {"get_api_health", {}, true},
      {"add_vocab_word", {{"word", ArgKind::Text}}, true},
      {"add_vocab_words", {{"text", ArgKind::Text}}, true},
      {"remove_vocab_word", {{"word", ArgKind::Text}}, true},
      {"add_correction", {{"from", ArgKind::Text}, {"to", ArgKind::Text}}, true},
      {"remove_correction", {{"from", ArgKind::Text}}, true},
      {"vocabulary_reach", {}, true},
      {"save_snippet", {{"trigger", ArgKind::Text}, {"expansion", ArgKind::Text}}, true},
      {"delete_snippet", {{"trigger", ArgKind::Text}}, true},
      {"save_template", {{"name", ArgKind::Text}, {"body", ArgKind::Text}}, true},
      {"delete_template", {{"name", ArgKind::Text}}, true},
      {"copy_template", {{"name", ArgKind::Text}}, true},
      {"set_cleanup_mode", {{"mode", ArgKind::Text}}, true},
      {"get_groq_stt_mode", {}, true},
      {"set_groq_stt_mode", {{"mode", ArgKind::Text}}, true},
      {"set_result_display", {{"show", ArgKind::Boolean}}, true},
      {"set_active_template", {{"name", ArgKind::Text}}, true},
      {"export_settings", {}, true},
      {"show_settings_file", {}, false},
      {"copy_settings", {}, true},
      {"paste_settings", {}, true},
      {"import_settings", {{"content", ArgKind::Text}}, true},
      {"fetch_library_catalog", {}, true},
      {"install_library_pack", {{"title", ArgKind::Text}}, true},
      {"install_library_selection", {{"files", ArgKind::TextList}}, true},
      {"copy_diagnostic_report", {}, true},
      {"send_diagnostic_report", {}, true},
  };
}

// Every body answers its own name, so a test sees which command ran.
CommandTable program_table(std::vector<std::string>* ran = nullptr) {
  CommandTable table;
  for (const auto& row : program_commands()) {
    std::string name = row.name;
    // The body owns a copy of the name but holds `ran` as a bare pointer, so the vector must live
    // as long as the table is used. With the default null pointer nothing is noted down and the
    // body just answers.
    CommandTable::Body body = [name, ran](App&, const CommandArgs&) -> Result<CommandValue> {
      if (ran) ran->push_back(name);
      return CommandValue(name);
    };
    if (row.task) {
      table.add_task(row.name, row.args, body);
    } else {
      table.add_main(row.name, row.args, body);
    }
  }
  return table;
}

// The lengths are those of the present names: set_hotkey has 10 bytes, none has 11, the bulk lies
// from 12 (get_provider) to 22 (send_diagnostic_report), and install_library_selection has 25. A
// new command changes the count and may need a new length here.
TEST(CommandTable, HoldsTheFortyFiveCommandsAtTheirLengths) {
  const CommandTable table = program_table();
  EXPECT_EQ(table.names().size(), 45u);
  for (std::string_view name : table.names()) {
    const std::size_t length = name.size();
    EXPECT_TRUE(length == 10 || (length >= 12 && length <= 22) || length == 25) << name;
    EXPECT_TRUE(table.contains(name)) << name;
  }
}

// The program's own command list, as it builds its command handler.
CommandTable registered_table() {
  CommandTable table;
  register_all_commands(table);
  return table;
}

// Test builds add the end-to-end tests' own commands to the list; they are not the program's.
bool is_test_hook_command(std::string_view name) { return name.starts_with("test_hook_"); }

// Gives a value that passes the check for its kind. The return after the switch is reached by no
// listed kind; without it the function could run off its end.
CommandValue value_of_kind(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "x";
    case ArgKind::Boolean:
      return true;
    case ArgKind::TextList:
      return CommandValue::array({"a.md"});
  }
  return nullptr;
}

// The wording is part of the refusal message that pages receive, so it must match the reader's
// text letter by letter. A list is "a sequence" there.
const char* expected_kind(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "a string";
    case ArgKind::Boolean:
      return "a boolean";
    case ArgKind::TextList:
      return "a sequence";
  }
  return "";
}

// Works in two steps: first the sorted name lists must be equal, then each row is called with
// wrong arguments, one key at a time, and task rows once more with right ones. No command body is
// meant to run in either step.
TEST(CommandTable, TheModulesRegisterEveryCommandWithItsKeysKindsAndPlace) {
  const CommandTable table = registered_table();
  std::vector<std::string> names;
  for (std::string_view name : table.names()) {
    // Left in, the hook commands of a test build would make the two lists differ, although no
    // program command had changed.
    if (!is_test_hook_command(name)) names.emplace_back(name);
  }
  std::vector<std::string> expected;
  for (const auto& row : program_commands()) expected.emplace_back(row.name);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  // Fatal on a mismatch, since the loop below looks up every expected row in the table and would
  // only repeat the same failure.
  ASSERT_EQ(names, expected);

  for (const auto& row : program_commands()) {
    // Each key in turn gets a number while the keys before it are right: the refusal names that
    // key and its kind, so a wrong key, kind or order shows up without running any body.
    for (std::size_t probed = 0; probed < row.args.size(); ++probed) {
      // Each probe gets its own app and runtime, so run_all below runs this one call's job and
      // nothing left over from an earlier key.
      TestApp t;
      FakeRuntime runtime;
      t.app().services.runtime = &runtime;
      CommandValue args = CommandValue::object();
      // For save_snippet with probed = 1 this sets trigger to "x" and the next line sets expansion
      // to 7, so the refusal must name expansion. With probed = 0 nothing is filled in, and
      // trigger itself gets the 7.
      for (std::size_t i = 0; i < probed; ++i) args[std::string(row.args[i].key)] = value_of_kind(row.args[i].kind);
      args[std::string(row.args[probed].key)] = 7;
      // Declared after the runtime, the Answer goes away before it. Shared ownership keeps it
      // valid for a responder that a queued job may still hold at that point.
      auto answer = std::make_shared<Answer>();
      ASSERT_TRUE(table.invoke(t.app(), row.name, args, [answer](Result<CommandValue> result) {
        ++answer->count;
        answer->last = std::move(result);
      })) << row.name;
      // The rows that take arguments are all task rows, so the refusal comes from the queued job
      // and not from invoke itself.
      runtime.run_all();
      // Must hold before the next lines look into the optional, which is empty when nothing
      // answered.
      ASSERT_EQ(answer->count, 1) << row.name;
      ASSERT_FALSE(*answer->last) << row.name << " ran with " << args.dump();
      EXPECT_EQ(answer->last->error(),
                fill_text("invalid args `{}` for command `{}`: invalid type: integer `7`, expected {}",
                          row.args[probed].key, row.name, expected_kind(row.args[probed].kind)));
    }
    // A main body would run inside invoke as soon as its arguments are right, and here that is the
    // program's real body, so these rows are not called.
    if (!row.task) continue;
    // A task gets its whole argument list and runs on the pool for blocking work, answering
    // only from there; nothing of it runs here.
    TestApp t;
    FakeRuntime runtime;
    t.app().services.runtime = &runtime;
    CommandValue args = CommandValue::object();
    for (const ArgSpec& spec : row.args) args[std::string(spec.key)] = value_of_kind(spec.kind);
    auto answer = std::make_shared<Answer>();
    ASSERT_TRUE(table.invoke(t.app(), row.name, args, [answer](Result<CommandValue> result) {
      ++answer->count;
      answer->last = std::move(result);
    }));
    // The job is left unrun on purpose, as run_all would start the real body with its network or
    // keyring work. If something did answer early, its error is printed to show why.
    EXPECT_EQ(answer->count, 0) << row.name << ": " << (answer->last && !*answer->last ? answer->last->error() : "");
    // Together these two counts pin the place: one job on the blocking pool and none on the
    // ordinary one. A command registered as main would give 0 here.
    EXPECT_EQ(runtime.spawned_blocking(), 1u) << row.name;
    EXPECT_EQ(runtime.spawned(), 0u) << row.name;
  }
}

// Lookup compares every byte of the name, whatever its length. get_provid has the 10 bytes of
// set_hotkey and get_provdier the 12 of get_provider, so a matching length is not enough; the last
// entry carries a zero byte as its 13th, which a comparison of C strings would miss.
TEST(CommandTable, NamesThatAreNotCommands) {
  const CommandTable table = program_table();
  const std::vector<std::string> not_commands = {
      "",
      "get_provid",                  // 10 bytes, no such command
      "get_provi",                   // 9 bytes
      "install_library_selections",  // 26 bytes
      "Get_Provider",                // letter case counts
      "GET_PROVIDER",
      "get_provider ",
      "get_provdier",  // misspelt
      "set_result_displa",
      std::string("get_provider\0", 13),
  };
  TestApp t;
  for (const auto& name : not_commands) {
    EXPECT_FALSE(table.contains(name)) << name;
    Answer answer;
    // False means the name is unknown and the responder stays uncalled, so the caller has to
    // answer by itself, with the text that command_not_found_message builds. For a known command
    // invoke returns true even when the arguments are refused.
    EXPECT_FALSE(table.invoke(t.app(), name, CommandValue::object(), record(answer))) << name;
    EXPECT_EQ(answer.count, 0) << "nothing answers a name that is not a command";
  }
  EXPECT_EQ(command_not_found_message("get_provi"), "Command get_provi not found");
}

TEST(CommandTable, RefusesATwiceRegisteredName) {
  CommandTable table;
  table.add_main("get_provider", {}, [](App&, const CommandArgs&) -> Result<CommandValue> { return nullptr; });
  // A clash shows up while the table is being built, as a logic_error, and does not let one body
  // quietly replace the other.
  EXPECT_THROW(table.add_main("get_provider", {}, {}), std::logic_error);
}

struct ArgCase {
  const char* command;
  const char* args_json;
  const char* expected;  // nullptr: the body runs
};

// The rules behind the rows: keys are matched with their letter case; a null is a present value of
// the wrong kind, not a missing key; a bad list element is reported as itself, so ["a.md",7]
// complains about integer 7 and expects a string. Empty strings and empty lists pass. An array in
// place of the object counts as having no keys, so the first declared one is missing.
TEST(CommandArgs, MissingAndMistypedArgumentsAreRefusedWithTheReaderMessage) {
  const ArgCase cases[] = {
      {"save_snippet", R"({"trigger":"sig"})",
       "invalid args `expansion` for command `save_snippet`: command save_snippet missing required key expansion"},
      {"add_correction", R"({})",
       "invalid args `from` for command `add_correction`: command add_correction missing required key from"},
      {"add_correction", R"({"to":"x"})",
       "invalid args `from` for command `add_correction`: command add_correction missing required key from"},
      {"set_result_display", R"({"show":"off"})",
       "invalid args `show` for command `set_result_display`: invalid type: string \"off\", expected a boolean"},
      {"set_result_display", R"({"show":null})",
       "invalid args `show` for command `set_result_display`: invalid type: null, expected a boolean"},
      {"set_result_display", R"({"show":1})",
       "invalid args `show` for command `set_result_display`: invalid type: integer `1`, expected a boolean"},
      {"set_hotkey", R"({"spec":null})",
       "invalid args `spec` for command `set_hotkey`: invalid type: null, expected a string"},
      {"set_hotkey", R"({"spec":true})",
       "invalid args `spec` for command `set_hotkey`: invalid type: boolean `true`, expected a string"},
      {"set_hotkey", R"({"spec":-4})",
       "invalid args `spec` for command `set_hotkey`: invalid type: integer `-4`, expected a string"},
      {"set_hotkey", R"({"spec":["Ctrl"]})",
       "invalid args `spec` for command `set_hotkey`: invalid type: sequence, expected a string"},
      {"set_hotkey", R"({"spec":{"key":"x"}})",
       "invalid args `spec` for command `set_hotkey`: invalid type: map, expected a string"},
      {"set_hotkey", R"({"Spec":"Ctrl+Space"})",
       "invalid args `spec` for command `set_hotkey`: command set_hotkey missing required key spec"},
      {"save_api_key", R"({"provider":"groq","key":2.5})",
       "invalid args `key` for command `save_api_key`: invalid type: floating point `2.5`, expected a string"},
      {"install_library_selection", R"({"files":"a.md"})",
       "invalid args `files` for command `install_library_selection`: invalid type: string \"a.md\", expected a "
       "sequence"},
      {"install_library_selection", R"({"files":["a.md",7]})",
       "invalid args `files` for command `install_library_selection`: invalid type: integer `7`, expected a string"},
      {"install_library_selection", R"({"files":null})",
       "invalid args `files` for command `install_library_selection`: invalid type: null, expected a sequence"},
      {"save_snippet", R"([])",
       "invalid args `trigger` for command `save_snippet`: command save_snippet missing required key trigger"},
      // Keys a command does not use are ignored; so is a non-object for a command without arguments.
      {"get_provider", R"({"provider":"openai","x":null})", nullptr},
      {"get_provider", R"(null)", nullptr},
      {"set_result_display", R"({"show":false,"extra":1})", nullptr},
      {"install_library_selection", R"({"files":[]})", nullptr},
      {"set_hotkey", R"({"spec":""})", nullptr},
  };
  // Kept in one variable because begin and end must come from the same vector, and the found row's
  // argument list is read after the search.
  const auto rows = program_commands();
  for (const auto& c : cases) {
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == std::string(c.command); });
    ASSERT_NE(row, rows.end()) << c.command;
    const auto parsed = read_command_args(c.command, row->args, CommandValue::parse(c.args_json));
    if (c.expected) {
      ASSERT_FALSE(parsed) << c.command << " " << c.args_json;
      EXPECT_EQ(parsed.error(), c.expected) << c.args_json;
    } else {
      // GoogleTest evaluates the streamed text only when the check fails, so error() is not asked
      // of a successful result.
      EXPECT_TRUE(parsed) << c.command << " " << c.args_json << ": " << parsed.error();
    }
  }
}

// The JSON lists its keys in the reverse of a reader's likely order, which must not matter: values
// are found by key. The two-byte letter checks that text beyond ASCII comes through whole.
TEST(CommandArgs, ValuesAreReadByKeyAndKind) {
  const ArgSpec specs[] = {{"name", ArgKind::Text}, {"show", ArgKind::Boolean}, {"files", ArgKind::TextList}};
  auto parsed = read_command_args("x", specs, CommandValue::parse(R"({"files":["a","ü"],"show":true,"name":"n"})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->text("name"), "n");
  EXPECT_TRUE(parsed->boolean("show"));
  EXPECT_EQ(parsed->text_list("files"), (std::vector<std::string>{"a", "ü"}));
  // Reading a value as another kind, or under a key that was not declared, is a mistake in the
  // command's code and no fault of the page, so it throws instead of giving a default.
  EXPECT_THROW(parsed->text("show"), std::logic_error);
  EXPECT_THROW(parsed->text("undeclared"), std::logic_error);
}

// No runtime is set here: a main body needs none, and the answer is complete by the time invoke
// returns.
TEST(CommandTable, MainBodiesAnswerBeforeInvokeReturns) {
  TestApp t;
  std::vector<std::string> ran;
  const CommandTable table = program_table(&ran);
  Answer answer;
  EXPECT_TRUE(table.invoke(t.app(), "get_active_hotkey", CommandValue::object(), record(answer)));
  EXPECT_EQ(answer.count, 1);
  // Checks both layers, that an answer came and that it is a success, before the next line takes
  // the value out.
  ASSERT_TRUE(answer.last && *answer.last);
  EXPECT_EQ(**answer.last, "get_active_hotkey");
  EXPECT_EQ(ran, std::vector<std::string>{"get_active_hotkey"});
}

TEST(CommandTable, ArgumentErrorsStopTheBody) {
  TestApp t;
  std::vector<std::string> ran;
  // A main-thread body, answered before invoke returns.
  CommandTable table;
  table.add_main("save_snippet", {{"trigger", ArgKind::Text}, {"expansion", ArgKind::Text}},
                 [&ran](App&, const CommandArgs&) -> Result<CommandValue> {
                   ran.push_back("save_snippet");
                   return nullptr;
                 });
  Answer answer;
  // Returns true although the call is refused: the name is known, so the table has taken on the
  // duty to answer. Only trigger is given, which leaves expansion to be reported.
  EXPECT_TRUE(table.invoke(t.app(), "save_snippet", CommandValue::parse(R"({"trigger":"sig"})"), record(answer)));
  ASSERT_EQ(answer.count, 1);
  ASSERT_FALSE(*answer.last);
  EXPECT_EQ(answer.last->error(),
            "invalid args `expansion` for command `save_snippet`: command save_snippet missing required key expansion");
  EXPECT_TRUE(ran.empty());
}

// A returned failure and a thrown exception reach the responder in the same form, the exception as
// its what() text. Neither may leave invoke, whose caller here has no catch.
TEST(CommandTable, BodyFailuresAndExceptionsBecomeTheMessage) {
  TestApp t;
  CommandTable table;
  table.add_main("fails_plainly", {},
                 [](App&, const CommandArgs&) -> Result<CommandValue> { return fail("Snippet trigger is empty."); });
  table.add_main("throws_inside", {},
                 [](App&, const CommandArgs&) -> Result<CommandValue> { throw std::runtime_error("disk on fire"); });
  Answer failed;
  table.invoke(t.app(), "fails_plainly", CommandValue::object(), record(failed));
  ASSERT_EQ(failed.count, 1);
  EXPECT_EQ(failed.last->error(), "Snippet trigger is empty.");
  Answer thrown;
  table.invoke(t.app(), "throws_inside", CommandValue::object(), record(thrown));
  ASSERT_EQ(thrown.count, 1);
  EXPECT_EQ(thrown.last->error(), "disk on fire");
}

// Walks a task through its life: accepted by invoke, queued without an answer, then run and
// answered by run_all. The same runtime serves all three parts, so each part drains its queue
// before the next begins.
TEST(CommandTable, TaskBodiesRunOnTheRuntimeAndAnswerWhenDone) {
  TestApp t;
  FakeRuntime runtime;
  t.app().services.runtime = &runtime;
  std::vector<std::string> ran;
  const CommandTable table = program_table(&ran);

  Answer answer;
  EXPECT_TRUE(table.invoke(t.app(), "fetch_library_catalog", CommandValue::object(), record(answer)));
  EXPECT_EQ(answer.count, 0) << "a task answers only when it has run";
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(runtime.spawned_blocking(), 1u) << "task bodies block: they run on the blocking pool";
  // run_all returns how many jobs it ran, so this also shows that the call queued exactly one.
  EXPECT_EQ(runtime.run_all(), 1);
  EXPECT_EQ(answer.count, 1);
  EXPECT_EQ(**answer.last, "fetch_library_catalog");

  // Argument errors of a task are reported by the task, in the same words.
  Answer bad;
  // The missing title is not reported at once: count stays 0 until the queue runs, so a page sees
  // task errors arrive the same way as task results.
  EXPECT_TRUE(table.invoke(t.app(), "install_library_pack", CommandValue::object(), record(bad)));
  EXPECT_EQ(bad.count, 0);
  runtime.run_all();
  ASSERT_EQ(bad.count, 1);
  EXPECT_EQ(bad.last->error(),
            "invalid args `title` for command `install_library_pack`: command install_library_pack missing required "
            "key title");

  // Two calls at once both run; each gets its own answer.
  Answer first, second;
  // Both calls are queued before either runs, so the count of 2 below shows that the second did
  // not replace or wait for the first.
  table.invoke(t.app(), "install_library_pack", CommandValue::parse(R"({"title":"A"})"), record(first));
  table.invoke(t.app(), "install_library_pack", CommandValue::parse(R"({"title":"B"})"), record(second));
  EXPECT_EQ(runtime.run_all(), 2);
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(second.count, 1);
}

// A deferred body gets a reply object it may keep and call after it has returned. The first answer
// through it counts and later ones are dropped; if every copy goes away unused, the call is
// rejected with a message, so the page is not left waiting.
TEST(CommandTable, DeferredBodiesAnswerOnceLaterAndAnUnansweredCallIsRejected) {
  TestApp t;
  CommandTable table;
  std::optional<CommandReply> kept;
  // Storing a copy of the reply keeps the call open after the body returns; the second command
  // lets its reply go at once.
  table.add_main_deferred("paste_later", {}, [&kept](App&, const CommandArgs&, CommandReply reply) { kept = reply; });
  table.add_main_deferred("never_answers", {}, [](App&, const CommandArgs&, CommandReply) {});

  Answer answer;
  EXPECT_TRUE(table.invoke(t.app(), "paste_later", CommandValue::object(), record(answer)));
  EXPECT_EQ(answer.count, 0);
  (*kept)(CommandValue("pasted"));
  (*kept)(fail("a second answer is ignored"));
  EXPECT_EQ(answer.count, 1);
  EXPECT_EQ(**answer.last, "pasted");
  // Destroys the stored reply, which would reject an unanswered call. This one has its answer, so
  // the count must stay at 1.
  kept.reset();
  EXPECT_EQ(answer.count, 1);

  Answer dropped;
  EXPECT_TRUE(table.invoke(t.app(), "never_answers", CommandValue::object(), record(dropped)));
  // The only reply died with the body's parameter, so the rejection is already here when invoke
  // returns.
  ASSERT_EQ(dropped.count, 1);
  EXPECT_EQ(dropped.last->error(), "The command never_answers did not answer.");
}

// trigger is set before expansion, and the text must keep that order. An object sorted by key
// would put expansion first, so this fails if the value type stops keeping insertion order.
TEST(CommandTable, RepliesKeepTheRecordsFieldOrder) {
  TestApp t;
  CommandTable table;
  table.add_main("ordered_reply", {}, [](App&, const CommandArgs&) -> Result<CommandValue> {
    CommandValue value = CommandValue::object();
    value["trigger"] = "sig";
    value["expansion"] = "Best regards";
    return value;
  });
  Answer answer;
  table.invoke(t.app(), "ordered_reply", CommandValue::object(), record(answer));
  EXPECT_EQ(answer.last->value().dump(), R"({"trigger":"sig","expansion":"Best regards"})");
}

}  // namespace
}  // namespace brindlex
