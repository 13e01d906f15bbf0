/*
 * Turns a command name and JSON arguments from a page into a call of the body registered under
 * that name, and passes the outcome to a responder at most once. Registration fills the table
 * first; invoke then looks up the entry, checks the arguments against its specs and runs the body
 * at once or hands it to the serial queue or the runtime's pool. The copies of a reply share one
 * state, which settles who answers first and supplies a failure if nobody did. Bad arguments and
 * exceptions thrown by a body come back as failed results, not as exceptions to the caller.
 */
#include "app_core/command_table.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>
#include "common/fill_text.h"

#include "platform/runtime.h"
#ifdef BRINDLEX_TEST_HOOKS
#include "app_core/test_hook_commands.h"
#endif

namespace brindlex {

namespace {

std::string_view kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "a string";
    case ArgKind::Boolean:
      return "a boolean";
    case ArgKind::TextList:
      return "a sequence";
  }
  // Reached only by a value outside the enumerators.
  return "a value";
}

// The found value, in the words a JSON reader uses for an unexpected type.
std::string describe_found(const CommandValue& value) {
  switch (value.type()) {
    case CommandValue::value_t::null:
      return "null";
    case CommandValue::value_t::boolean:
      return fill_text("boolean `{}`", value.get<bool>() ? "true" : "false");
    case CommandValue::value_t::number_integer:
      return fill_text("integer `{}`", value.get<std::int64_t>());
    // The JSON parser stores non-negative integers as unsigned and negative ones as signed, so
    // both cases are needed to print either range without a wrong sign.
    case CommandValue::value_t::number_unsigned:
      return fill_text("integer `{}`", value.get<std::uint64_t>());
    case CommandValue::value_t::number_float:
      return fill_text("floating point `{}`", value.dump());
    case CommandValue::value_t::string:
      // dump adds the quotes and escapes. With the default handler it would throw on invalid
      // UTF-8, so the replace handler is given: bad bytes become replacement characters and the
      // error message can still be built.
      return fill_text("string {}", value.dump(-1, ' ', false, CommandValue::error_handler_t::replace));
    case CommandValue::value_t::array:
      return "sequence";
    case CommandValue::value_t::object:
      return "map";
    case CommandValue::value_t::binary:
      return "byte array";
    case CommandValue::value_t::discarded:
      break;
  }
  return "unknown value";
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  return fill_text("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// Call this only from inside a catch block: it rethrows the active exception to learn its type,
// and a bare throw with none active ends the process.
std::string message_of_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// --- CommandArgs ---------------------------------------------------------------------------

void CommandArgs::add_text(std::string_view key, std::string value) {
  // The add functions don't look for an earlier value under the same key; find returns the first
  // match, so a second one would stay hidden.
  Value entry;
  entry.key = key;
  entry.kind = ArgKind::Text;
  entry.text = std::move(value);
  values_.push_back(std::move(entry));
}

void CommandArgs::add_boolean(std::string_view key, bool value) {
  Value entry;
  entry.key = key;
  entry.kind = ArgKind::Boolean;
  entry.boolean = value;
  values_.push_back(std::move(entry));
}

void CommandArgs::add_text_list(std::string_view key, std::vector<std::string> value) {
  Value entry;
  entry.key = key;
  entry.kind = ArgKind::TextList;
  entry.list = std::move(value);
  values_.push_back(std::move(entry));
}

// An undeclared key or a different kind is a mistake in the command's own code, not in the page's
// input, hence logic_error; invoke turns it into a failed reply. The returned reference points
// into this object and must not outlive it.
const CommandArgs::Value& CommandArgs::find(std::string_view key, ArgKind kind) const {
  for (const Value& value : values_) {
    if (value.key != key) continue;
    if (value.kind != kind) {
      throw std::logic_error(fill_text("command argument `{}` is read as another kind than declared", key));
    }
    return value;
  }
  throw std::logic_error(fill_text("command argument `{}` was not declared", key));
}

const std::string& CommandArgs::text(std::string_view key) const { return find(key, ArgKind::Text).text; }

bool CommandArgs::boolean(std::string_view key) const { return find(key, ArgKind::Boolean).boolean; }

const std::vector<std::string>& CommandArgs::text_list(std::string_view key) const {
  return find(key, ArgKind::TextList).list;
}

// --- CommandReply --------------------------------------------------------------------------

struct CommandReply::State {
  std::string command;
  Responder respond;
  std::atomic<bool> answered{false};

  void answer(Result<CommandValue> result) {
    // The exchange lets exactly one caller through, even when two threads answer at the same
    // moment; later answers are dropped silently.
    if (answered.exchange(true)) return;
    if (respond) respond(std::move(result));
  }
  // Runs when the last copy of the reply goes, on whichever thread drops it, so a body that
  // forgets its reply still produces a failure for the page.
  ~State() {
    if (!answered.load()) {
      // An exception leaving a destructor would end the process, so one from the message or the
      // responder is swallowed.
      try {
        answer(fail(fill_text("The command {} did not answer.", command)));
      } catch (...) {
      }
    }
  }
};

CommandReply::CommandReply(std::string command, Responder respond) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->respond = std::move(respond);
}

void CommandReply::operator()(Result<CommandValue> result) const { state_->answer(std::move(result)); }

bool CommandReply::answered() const { return state_->answered.load(); }

// --- argument reading ----------------------------------------------------------------------

std::string command_not_found_message(std::string_view name) { return fill_text("Command {} not found", name); }

// For the number 5 where Text is expected this gives "invalid type: integer `5`, expected a
// string".
std::string describe_type_mismatch(const CommandValue& value, ArgKind expected) {
  return fill_text("invalid type: {}, expected {}", describe_found(value), kind_name(expected));
}

// Checks the specs in order and stops at the first failure. Keys without a spec are ignored, and a
// command without specs accepts any args, even null.
Result<CommandArgs> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                      const CommandValue& args) {
  CommandArgs out;
  for (const ArgSpec& spec : specs) {
    const CommandValue* value = nullptr;
    // Args that are not an object count as lacking every key. A key that is present with null is
    // found, and so fails later as a wrong type, not as missing.
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) value = &*it;
    }
    if (!value) {
      return fail(invalid_args(spec.key, command, fill_text("command {} missing required key {}", command, spec.key)));
    }
    switch (spec.kind) {
      case ArgKind::Text:
        if (!value->is_string())
          return fail(invalid_args(spec.key, command, describe_type_mismatch(*value, spec.kind)));
        out.add_text(spec.key, value->get<std::string>());
        break;
      case ArgKind::Boolean:
        if (!value->is_boolean()) {
          return fail(invalid_args(spec.key, command, describe_type_mismatch(*value, spec.kind)));
        }
        out.add_boolean(spec.key, value->get<bool>());
        break;
      case ArgKind::TextList: {
        if (!value->is_array()) {
          return fail(invalid_args(spec.key, command, describe_type_mismatch(*value, spec.kind)));
        }
        std::vector<std::string> items;
        items.reserve(value->size());
        for (const auto& item : *value) {
          // The element is reported, not the list: ["a", 3] fails with "invalid type: integer `3`,
          // expected a string".
          if (!item.is_string()) {
            return fail(invalid_args(spec.key, command, describe_type_mismatch(item, ArgKind::Text)));
          }
          items.push_back(item.get<std::string>());
        }
        out.add_text_list(spec.key, std::move(items));
        break;
      }
    }
  }
  return out;
}

// --- CommandTable --------------------------------------------------------------------------

void CommandTable::add(Entry entry) {
  if (entry.name.empty()) throw std::logic_error("a command needs a name");
  if (contains(entry.name)) throw std::logic_error(fill_text("command {} is registered twice", entry.name));
  // The length is read before the entry is moved from. A four-letter name in an empty table grows
  // it to five buckets, indexes 0 to 4.
  const std::size_t length = entry.name.size();
  if (by_length_.size() <= length) by_length_.resize(length + 1);
  // Each entry has its own allocation, so its address survives growth of the buckets; queued work
  // keeps a plain pointer to it.
  by_length_[length].push_back(std::make_unique<Entry>(std::move(entry)));
}

void CommandTable::add_main(std::string_view name, std::vector<ArgSpec> args, Body body) {
  add(Entry{std::string(name), std::move(args), Runs::Main, std::move(body), {}});
}

void CommandTable::add_main_deferred(std::string_view name, std::vector<ArgSpec> args, DeferredBody body) {
  add(Entry{std::string(name), std::move(args), Runs::Deferred, {}, std::move(body)});
}

void CommandTable::add_task(std::string_view name, std::vector<ArgSpec> args, Body body) {
  add(Entry{std::string(name), std::move(args), Runs::Task, std::move(body), {}});
}

void CommandTable::add_worker(std::string_view name, std::vector<ArgSpec> args, Body body) {
  add(Entry{std::string(name), std::move(args), Runs::Worker, std::move(body), {}});
}

// Compares only names of the same length. There is no lock here or in add, so registration must
// not overlap with lookups on other threads.
const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  const std::size_t length = name.size();
  if (length >= by_length_.size()) return nullptr;
  for (const auto& entry : by_length_[length]) {
    if (entry->name == name) return entry.get();
  }
  return nullptr;
}

bool CommandTable::contains(std::string_view name) const { return find(name) != nullptr; }

// Shorter names come first, equal lengths in order of registration. The views point into the
// entries and last as long as the table.
std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> out;
  for (const auto& bucket : by_length_) {
    for (const auto& entry : bucket) out.push_back(entry->name);
  }
  return out;
}

namespace {

// Parsing sits inside the try as well, so a failure at either stage becomes the result.
Result<CommandValue> run_body(const CommandTable::Body& body, App& app, std::string_view name,
                              std::span<const ArgSpec> specs, const CommandValue& args) {
  try {
    auto parsed = read_command_args(name, specs, args);
    if (!parsed) return fail(std::move(parsed).error());
    return body(app, *parsed);
  } catch (...) {
    return fail(message_of_current_exception());
  }
}

Result<CommandValue> run_parsed_body(const CommandTable::Body& body, App& app, const CommandArgs& args) {
  try {
    return body(app, args);
  } catch (...) {
    return fail(message_of_current_exception());
  }
}

}  // namespace

// False means the name is unknown and respond was not called. True means only that the command was
// found; bad arguments or a failing body are reported through the reply.
bool CommandTable::invoke(App& app, std::string_view name, const CommandValue& args, Responder respond) const {
  const Entry* entry = find(name);
  if (!entry) return false;
  // Made after the lookup, because a reply that is dropped unanswered sends its own failure.
  CommandReply reply(entry->name, std::move(respond));
  switch (entry->runs) {
    case Runs::Main:
      reply(run_body(entry->body, app, entry->name, entry->args, args));
      break;
    case Runs::Deferred:
      try {
        auto parsed = read_command_args(entry->name, entry->args, args);
        if (!parsed) {
          reply(fail(std::move(parsed).error()));
        } else {
          // The parsed arguments are a local of this call, so a body that answers later must copy
          // what it needs and keep a copy of the reply. If it throws after answering, the failure
          // sent below is ignored.
          entry->deferred(app, *parsed, reply);
        }
      } catch (...) {
        reply(fail(message_of_current_exception()));
      }
      break;
    case Runs::Worker: {
      // Arguments are checked on the calling thread, so a bad call is answered at once without
      // waiting its turn in the queue.
      Result<CommandArgs> parsed = [&]() -> Result<CommandArgs> {
        try {
          return read_command_args(entry->name, entry->args, args);
        } catch (...) {
          return fail(message_of_current_exception());
        }
      }();
      if (!parsed) {
        reply(fail(std::move(parsed).error()));
        break;
      }
      platform::Runtime* runtime = app.services.runtime;
      if (!runtime) {
        reply(fail("The background runtime is not running."));
        break;
      }
      // The entry and app are not copied and must outlive the queued work. The captured reply
      // keeps the shared state alive after invoke returns.
      app.state.command_queue.post(*runtime, [entry, &app, call_args = std::move(*parsed), reply] {
#ifdef BRINDLEX_TEST_HOOKS
        wait_if_held(entry->name);
#endif
        reply(run_parsed_body(entry->body, app, call_args));
      });
      break;
    }
    // Here the arguments are copied and parsed inside the pool job, since the caller's value may
    // be gone by then; even an argument error is therefore answered from there.
    case Runs::Task: {
      platform::Runtime* runtime = app.services.runtime;
      if (!runtime) {
        reply(fail("The background runtime is not running."));
        break;
      }
      // Task bodies wait on the network or the pipeline: they go to the runtime's pool for
      // blocking work, so they never hold up its timers. The entry lives as long as the table.
      runtime->spawn_blocking([entry, &app, args_copy = args, reply] {
        reply(run_body(entry->body, app, entry->name, entry->args, args_copy));
      });
      break;
    }
  }
  return true;
}

}  // namespace brindlex
