#pragma once
// Bodies of the argument-less reading commands: get_provider, get_cleanup_mode,
// get_active_template, get_result_display, get_snippets, get_templates, get_vocabulary.
// Replies are the JSON forms of their results (records in field order).
#include <nlohmann/json.hpp>

#include "app_core/app.h"
#include "common/result.h"

namespace brindlex {

Result<nlohmann::ordered_json> get_provider_command(App& app);
Result<nlohmann::ordered_json> get_cleanup_mode_command(App& app);
Result<nlohmann::ordered_json> get_active_template_command(App& app);
Result<nlohmann::ordered_json> get_result_display_command(App& app);
Result<nlohmann::ordered_json> get_snippets_command(App& app);
Result<nlohmann::ordered_json> get_templates_command(App& app);
Result<nlohmann::ordered_json> get_vocabulary_command(App& app);

}  // namespace brindlex

namespace brindlex {

class CommandTable;

// Registers get_provider, get_cleanup_mode, get_active_template, get_result_display,
// get_snippets, get_templates and get_vocabulary (argument-less, run on the command queue).
void register_settings_commands(CommandTable& table);

}  // namespace brindlex
