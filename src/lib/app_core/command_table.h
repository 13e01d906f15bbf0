#pragma once
// The pages' command interface: a table of named commands, each with its declared arguments,
// where its body runs (main thread now, main thread answering later, or a runtime task) and
// the body itself. Modules register their own commands with register_<module>_commands(table).
//
//   table.add_main("get_provider", {}, [](App& app, const CommandArgs&) -> Result<CommandValue> {...});
//   table.add_main("set_hotkey", {{"spec", ArgKind::Text}}, body);           // args.text("spec")
//   table.add_task("stop_recording", {}, body);                              // a runtime task (blocking pool)
//   table.add_worker("set_cleanup_mode", {{"mode", ArgKind::Text}}, body);    // off the main thread, in call order
//   table.add_main_deferred("paste_settings", {}, [](App&, const CommandArgs&, CommandReply reply) {
//     ... later, on any thread: reply(result);                              // answered once
//   });
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_core/app.h"
#include "common/result.h"

namespace brindlex {

enum class ArgKind { Text, Boolean, TextList };

struct ArgSpec {
  std::string_view key;  // a string literal: the table keeps the view
  ArgKind kind;
};

// The page arguments of one call, read and checked against the command's ArgSpecs.
// Asking for a key the command did not declare, or with another kind, throws std::logic_error.
class CommandArgs {
 public:
  const std::string& text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const std::vector<std::string>& text_list(std::string_view key) const;

  void add_text(std::string_view key, std::string value);
  void add_boolean(std::string_view key, bool value);
  void add_text_list(std::string_view key, std::vector<std::string> value);

 private:
  struct Value {
    std::string_view key;
    ArgKind kind = ArgKind::Text;
    std::string text;
    bool boolean = false;
    std::vector<std::string> list;
  };
  const Value& find(std::string_view key, ArgKind kind) const;
  std::vector<Value> values_;
};

// Command replies keep their records' field order.
using CommandValue = nlohmann::ordered_json;

// How the shell is answered: a JSON value, or one message string. Callable from any thread.
using Responder = std::function<void(Result<CommandValue>)>;

// A call's answer, copyable; the first answer counts, later ones are ignored. When the last
// copy goes away unanswered the call is rejected with "The command {} did not answer.".
class CommandReply {
 public:
  CommandReply(std::string command, Responder respond);
  void operator()(Result<CommandValue> result) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// "Command {} not found", the shell's answer for a name that is not a command.
std::string command_not_found_message(std::string_view name);

// Reads the declared arguments from a call's JSON object, in declaration order; the first
// missing or mistyped one gives "invalid args `{key}` for command `{command}`: {cause}".
// Keys the command does not declare are ignored; a non-object counts as an empty object.
Result<CommandArgs> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                      const CommandValue& args);

// The JSON reader's description of a value of the wrong kind, e.g.
// "invalid type: string \"off\", expected a boolean".
std::string describe_type_mismatch(const CommandValue& value, ArgKind expected);

class CommandTable {
 public:
  using Body = std::function<Result<CommandValue>(App&, const CommandArgs&)>;
  using DeferredBody = std::function<void(App&, const CommandArgs&, CommandReply)>;

  // Runs on the main thread and is answered with its result before invoke returns.
  void add_main(std::string_view name, std::vector<ArgSpec> args, Body body);
  // Runs on the main thread; answers through the reply when it is ready (e.g. clipboard reads).
  void add_main_deferred(std::string_view name, std::vector<ArgSpec> args, DeferredBody body);
  // Reads its arguments and runs inside a task spawned on the runtime's pool for blocking work
  // (the bodies wait on the network or the pipeline); answered when it ends.
  void add_task(std::string_view name, std::vector<ArgSpec> args, Body body);
  // Arguments are read on the main thread; the body runs on the app's command queue (the
  // blocking pool, one body at a time, in the order of the calls) and answers from there. For
  // bodies that may wait on the keyring or the sound server: the main thread never does.
  void add_worker(std::string_view name, std::vector<ArgSpec> args, Body body);

  // Length test, then byte comparisons among the names of that length only.
  bool contains(std::string_view name) const;
  std::vector<std::string_view> names() const;

  // Main thread. False for a name that is not a command (nothing runs, nothing is answered).
  // True: answered (main), handed to the body (deferred), to the spawned task (task) or to the
  // command queue (worker).
  // An exception that leaves a body rejects the call with its text.
  bool invoke(App& app, std::string_view name, const CommandValue& args, Responder respond) const;

 private:
  enum class Runs { Main, Deferred, Task, Worker };
  struct Entry {
    std::string name;
    std::vector<ArgSpec> args;
    Runs runs;
    Body body;
    DeferredBody deferred;
  };
  void add(Entry entry);
  const Entry* find(std::string_view name) const;

  std::vector<std::vector<std::unique_ptr<Entry>>> by_length_;  // index: name length in bytes
};

}  // namespace brindlex
