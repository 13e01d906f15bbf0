#include "app_core/settings_commands.h"

#include "app_core/command_table.h"
#include "app_core/library_files.h"
#include "app_core/setting_keys.h"
#include "records/records.h"

namespace brindlex {

Result<nlohmann::ordered_json> get_provider_command(App& app) {
  return nlohmann::ordered_json(std::string(provider_text(get_provider(app))));
}

Result<nlohmann::ordered_json> get_cleanup_mode_command(App& app) {
  return nlohmann::ordered_json(get_cleanup_mode(app));
}

Result<nlohmann::ordered_json> get_active_template_command(App& app) {
  BRINDLEX_TRY(auto name, get_active_template(app));
  return nlohmann::ordered_json(name);
}

Result<nlohmann::ordered_json> get_result_display_command(App& app) {
  return nlohmann::ordered_json(get_result_display(app));
}

Result<nlohmann::ordered_json> get_snippets_command(App& app) {
  BRINDLEX_TRY(auto snippets, get_snippets(app));
  return records::to_json_value(snippets);
}

Result<nlohmann::ordered_json> get_templates_command(App& app) {
  BRINDLEX_TRY(auto templates, load_templates(app));
  return records::to_json_value(templates);
}

Result<nlohmann::ordered_json> get_vocabulary_command(App& app) {
  BRINDLEX_TRY(auto vocabulary, get_vocabulary(app));
  return records::to_json_value(vocabulary);
}

}  // namespace brindlex

namespace brindlex {

void register_settings_commands(CommandTable& table) {
  using Body = Result<nlohmann::ordered_json> (*)(App&);
  // The settings may wait on the keyring and the library files on the disk (a 20,000-entry
  // vocabulary takes a while to read): all are read off the main thread, on the command queue,
  // so a read asked for after an edit sees the edit.
  const std::pair<std::string_view, Body> getters[] = {
      {"get_provider", &get_provider_command},
      {"get_cleanup_mode", &get_cleanup_mode_command},
      {"get_active_template", &get_active_template_command},
      {"get_result_display", &get_result_display_command},
      {"get_snippets", &get_snippets_command},
      {"get_templates", &get_templates_command},
      {"get_vocabulary", &get_vocabulary_command},
  };
  for (const auto& [name, body] : getters) {
    table.add_worker(name, {}, [body](App& app, const CommandArgs&) -> Result<CommandValue> { return body(app); });
  }
}

}  // namespace brindlex
