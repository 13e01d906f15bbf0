#include "personal_library/personal_library_commands.h"

#include <exception>
#include <functional>

#include "personal_library/diagnostic_report.h"
#include "personal_library/mode_commands.h"
#include "personal_library/settings_bundle.h"
#include "personal_library/settings_import.h"
#include "personal_library/snippet_template_commands.h"
#include "personal_library/template_library.h"
#include "personal_library/vocabulary_commands.h"
#include "platform/main_thread.h"
#include "platform/runtime.h"

namespace brindlex {
namespace {

namespace pl = personal_library;

Result<CommandValue> none(const Status& status) {
  if (!status) return fail(status.error());
  return CommandValue(nullptr);
}

template <class T>
Result<CommandValue> value(const Result<T>& result) {
  if (!result) return fail(result.error());
  if constexpr (std::is_same_v<T, std::string>) {
    return CommandValue(*result);
  } else {
    return CommandValue(records::to_json_value(*result));
  }
}

// A command whose body waits on the network: its arguments are read on the main thread, the
// body runs on the runtime's pool for blocking work (never on the few workers that serve the
// timers), and the answer follows from there.
void add_blocking_task(CommandTable& table, std::string_view name, std::vector<ArgSpec> args, CommandTable::Body body) {
  table.add_main_deferred(name, std::move(args),
                          [body = std::move(body)](App& app, const CommandArgs& call_args, CommandReply reply) {
                            platform::Runtime* runtime = app.services.runtime;
                            if (!runtime) return reply(fail("The background runtime is not running."));
                            runtime->spawn_blocking([body, &app, call_args, reply] {
                              try {
                                reply(body(app, call_args));
                              } catch (const std::exception& error) {
                                reply(fail(error.what()));
                              }
                            });
                          });
}

// A copy to the clipboard of a text built from the settings or a library file: built on the
// command queue (the settings may wait on the keyring, the files on the disk), copied on the main
// thread (where the clipboard lives), which answers.
using CopyBuild = std::function<Result<std::string>(App&, const CommandArgs&)>;
using CopyText = std::function<Result<CommandValue>(App&, const std::string&)>;

void add_copy_command(CommandTable& table, std::string_view name, std::vector<ArgSpec> args, CopyBuild build,
                      CopyText copy) {
  auto body = [build = std::move(build), copy = std::move(copy)](App& app, const CommandArgs& call_args,
                                                                 CommandReply reply) {
    platform::Runtime* runtime = app.services.runtime;
    if (!runtime) return reply(fail("The background runtime is not running."));
    app.state.command_queue.post(*runtime, [&app, build, copy, call_args, reply] {
      auto text = build(app, call_args);
      if (!text) return reply(fail(text.error()));
      platform::MainThread* main_thread = app.services.main_thread;
      if (!main_thread) return reply(fail("The main thread is not running."));
      main_thread->post([&app, copy, reply, text = std::move(*text)] { reply(copy(app, text)); });
    });
  };
  table.add_main_deferred(name, std::move(args), std::move(body));
}

// A copy command without arguments whose copy step answers the text to show.
void add_copy_command(CommandTable& table, std::string_view name, Result<std::string> (*build)(App&),
                      Result<std::string> (*copy)(App&, const std::string&)) {
  add_copy_command(
      table, name, {}, [build](App& app, const CommandArgs&) { return build(app); },
      [copy](App& app, const std::string& text) { return value(copy(app, text)); });
}

Result<std::string> diagnostic_report_text(App& app) { return pl::build_diagnostic_report(app); }

}  // namespace

void register_personal_library_commands(CommandTable& table) {
  using K = ArgKind;

  // Every command that reads or writes a library file runs on the command queue: the files can
  // be large (a 20,000-entry vocabulary) and each save is flushed to disk, which the main thread
  // must never wait for; one queue keeps the calls in order (an add, then a get, sees the add).
  // Vocabulary and corrections.
  table.add_worker("add_vocab_word", {{"word", K::Text}},
                   [](App& app, const CommandArgs& a) { return none(pl::add_vocab_word(app, a.text("word"))); });
  table.add_worker("add_vocab_words", {{"text", K::Text}},
                   [](App& app, const CommandArgs& a) { return value(pl::add_vocab_words(app, a.text("text"))); });
  table.add_worker("remove_vocab_word", {{"word", K::Text}},
                   [](App& app, const CommandArgs& a) { return none(pl::remove_vocab_word(app, a.text("word"))); });
  table.add_worker("add_correction", {{"from", K::Text}, {"to", K::Text}}, [](App& app, const CommandArgs& a) {
    return none(pl::add_correction(app, a.text("from"), a.text("to")));
  });
  table.add_worker("remove_correction", {{"from", K::Text}},
                   [](App& app, const CommandArgs& a) { return none(pl::remove_correction(app, a.text("from"))); });
  table.add_worker("vocabulary_reach", {},
                   [](App& app, const CommandArgs&) { return value(pl::vocabulary_reach(app)); });

  // Snippets and templates.
  table.add_worker("save_snippet", {{"trigger", K::Text}, {"expansion", K::Text}}, [](App& app, const CommandArgs& a) {
    return none(pl::save_snippet(app, a.text("trigger"), a.text("expansion")));
  });
  table.add_worker("delete_snippet", {{"trigger", K::Text}},
                   [](App& app, const CommandArgs& a) { return none(pl::delete_snippet(app, a.text("trigger"))); });
  table.add_worker("save_template", {{"name", K::Text}, {"body", K::Text}}, [](App& app, const CommandArgs& a) {
    return none(pl::save_template(app, a.text("name"), a.text("body")));
  });
  table.add_worker("delete_template", {{"name", K::Text}},
                   [](App& app, const CommandArgs& a) { return none(pl::delete_template(app, a.text("name"))); });
  add_copy_command(
      table, "copy_template", {{"name", K::Text}},
      [](App& app, const CommandArgs& a) { return pl::template_body_to_copy(app, a.text("name")); },
      [](App& app, const std::string& body) { return none(pl::copy_template_text(app, body)); });

  // Modes and display.
  table.add_worker("set_cleanup_mode", {{"mode", K::Text}},
                   [](App& app, const CommandArgs& a) { return none(pl::set_cleanup_mode(app, a.text("mode"))); });
  table.add_worker("get_groq_stt_mode", {}, [](App& app, const CommandArgs&) -> Result<CommandValue> {
    return CommandValue(pl::get_groq_stt_mode(app));
  });
  table.add_worker("set_groq_stt_mode", {{"mode", K::Text}},
                   [](App& app, const CommandArgs& a) { return none(pl::set_groq_stt_mode(app, a.text("mode"))); });
  table.add_worker("set_result_display", {{"show", K::Boolean}},
                   [](App& app, const CommandArgs& a) { return none(pl::set_result_display(app, a.boolean("show"))); });
  table.add_worker("set_active_template", {{"name", K::Text}},
                   [](App& app, const CommandArgs& a) { return none(pl::set_active_template(app, a.text("name"))); });

  // Settings bundle.
  table.add_worker("export_settings", {}, [](App& app, const CommandArgs&) { return value(pl::export_settings(app)); });
  table.add_main_deferred("show_settings_file", {}, [](App& app, const CommandArgs&, CommandReply reply) {
    pl::show_settings_file(app, [reply](Status shown) { reply(none(shown)); });
  });
  add_copy_command(table, "copy_settings", &pl::build_settings_bundle, &pl::copy_settings_text);
  // The clipboard is read on the main thread; the import (keyring writes) runs on the queue.
  table.add_main_deferred("paste_settings", {}, [](App& app, const CommandArgs&, CommandReply reply) {
    platform::Runtime* runtime = app.services.runtime;
    if (!runtime) return reply(fail("The background runtime is not running."));
    pl::read_pasted_settings(app, [&app, runtime, reply](Result<std::optional<std::string>> clipboard) {
      app.state.command_queue.post(*runtime, [&app, reply, clipboard = std::move(clipboard)] {
        reply(value(pl::paste_clipboard_text(app, clipboard)));
      });
    });
  });
  table.add_worker("import_settings", {{"content", K::Text}},
                   [](App& app, const CommandArgs& a) { return value(pl::import_settings(app, a.text("content"))); });

  // Template library (network: tasks).
  add_blocking_task(table, "fetch_library_catalog", {},
                    [](App& app, const CommandArgs&) { return value(pl::fetch_library_catalog(app)); });
  add_blocking_task(table, "install_library_pack", {{"title", K::Text}}, [](App& app, const CommandArgs& a) {
    return value(pl::install_library_pack(app, a.text("title")));
  });
  add_blocking_task(table, "install_library_selection", {{"files", K::TextList}}, [](App& app, const CommandArgs& a) {
    return value(pl::install_library_selection(app, a.text_list("files")));
  });

  // Diagnostic report.
  add_copy_command(table, "copy_diagnostic_report", &diagnostic_report_text, &pl::copy_report_text);
  add_blocking_task(table, "send_diagnostic_report", {},
                    [](App& app, const CommandArgs&) { return value(pl::send_diagnostic_report(app)); });
}

}  // namespace brindlex
