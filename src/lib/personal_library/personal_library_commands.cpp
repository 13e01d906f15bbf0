#include "personal_library/personal_library_commands.h"

#include <exception>

#include "personal_library/diagnostic_report.h"
#include "personal_library/mode_commands.h"
#include "personal_library/settings_bundle.h"
#include "personal_library/settings_import.h"
#include "personal_library/snippet_template_commands.h"
#include "personal_library/template_library.h"
#include "personal_library/vocabulary_commands.h"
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
void add_blocking_task(CommandTable& table, std::string_view name, std::vector<ArgSpec> args,
                       CommandTable::Body body) {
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

}  // namespace

void register_personal_library_commands(CommandTable& table) {
  using K = ArgKind;

  // Vocabulary and corrections.
  table.add_main("add_vocab_word", {{"word", K::Text}},
                 [](App& app, const CommandArgs& a) { return none(pl::add_vocab_word(app, a.text("word"))); });
  table.add_main("add_vocab_words", {{"text", K::Text}},
                 [](App& app, const CommandArgs& a) { return value(pl::add_vocab_words(app, a.text("text"))); });
  table.add_main("remove_vocab_word", {{"word", K::Text}},
                 [](App& app, const CommandArgs& a) { return none(pl::remove_vocab_word(app, a.text("word"))); });
  table.add_main("add_correction", {{"from", K::Text}, {"to", K::Text}}, [](App& app, const CommandArgs& a) {
    return none(pl::add_correction(app, a.text("from"), a.text("to")));
  });
  table.add_main("remove_correction", {{"from", K::Text}},
                 [](App& app, const CommandArgs& a) { return none(pl::remove_correction(app, a.text("from"))); });
  table.add_main("vocabulary_reach", {},
                 [](App& app, const CommandArgs&) { return value(pl::vocabulary_reach(app)); });

  // Snippets and templates.
  table.add_main("save_snippet", {{"trigger", K::Text}, {"expansion", K::Text}}, [](App& app, const CommandArgs& a) {
    return none(pl::save_snippet(app, a.text("trigger"), a.text("expansion")));
  });
  table.add_main("delete_snippet", {{"trigger", K::Text}},
                 [](App& app, const CommandArgs& a) { return none(pl::delete_snippet(app, a.text("trigger"))); });
  table.add_main("save_template", {{"name", K::Text}, {"body", K::Text}}, [](App& app, const CommandArgs& a) {
    return none(pl::save_template(app, a.text("name"), a.text("body")));
  });
  table.add_main("delete_template", {{"name", K::Text}},
                 [](App& app, const CommandArgs& a) { return none(pl::delete_template(app, a.text("name"))); });
  table.add_main("copy_template", {{"name", K::Text}},
                 [](App& app, const CommandArgs& a) { return none(pl::copy_template(app, a.text("name"))); });

  // Modes and display.
  table.add_main("set_cleanup_mode", {{"mode", K::Text}},
                 [](App& app, const CommandArgs& a) { return none(pl::set_cleanup_mode(app, a.text("mode"))); });
  table.add_main("get_groq_stt_mode", {}, [](App& app, const CommandArgs&) -> Result<CommandValue> {
    return CommandValue(pl::get_groq_stt_mode(app));
  });
  table.add_main("set_groq_stt_mode", {{"mode", K::Text}},
                 [](App& app, const CommandArgs& a) { return none(pl::set_groq_stt_mode(app, a.text("mode"))); });
  table.add_main("set_result_display", {{"show", K::Boolean}},
                 [](App& app, const CommandArgs& a) { return none(pl::set_result_display(app, a.boolean("show"))); });
  table.add_main("set_active_template", {{"name", K::Text}},
                 [](App& app, const CommandArgs& a) { return none(pl::set_active_template(app, a.text("name"))); });

  // Settings bundle.
  table.add_main("export_settings", {}, [](App& app, const CommandArgs&) { return value(pl::export_settings(app)); });
  table.add_main_deferred("show_settings_file", {}, [](App& app, const CommandArgs&, CommandReply reply) {
    pl::show_settings_file(app, [reply](Status shown) { reply(none(shown)); });
  });
  table.add_main("copy_settings", {}, [](App& app, const CommandArgs&) { return value(pl::copy_settings(app)); });
  table.add_main_deferred("paste_settings", {}, [](App& app, const CommandArgs&, CommandReply reply) {
    pl::paste_settings(app, [reply](Result<std::string> pasted) { reply(value(pasted)); });
  });
  table.add_main("import_settings", {{"content", K::Text}},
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
  table.add_main("copy_diagnostic_report", {},
                 [](App& app, const CommandArgs&) { return value(pl::copy_diagnostic_report(app)); });
  add_blocking_task(table, "send_diagnostic_report", {},
                 [](App& app, const CommandArgs&) { return value(pl::send_diagnostic_report(app)); });
}

}  // namespace brindlex
