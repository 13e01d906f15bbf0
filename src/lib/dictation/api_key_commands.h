#pragma once
// The AI & API page's commands: API keys, the provider choice, the key status and the health note.
#include <optional>
#include <string>
#include <string_view>

#include "app_core/app.h"
#include "common/result.h"
#include "records/records.h"

namespace brindlex {

class CommandTable;

// "saved" for a stored key of at most 11 characters, else its first 4, "…" and its last 4; none
// when nothing is stored or the store cannot be read.
std::optional<std::string> mask_api_key(App& app, std::string_view key_setting);

Status save_api_key(App& app, const std::string& provider, const std::string& key);
Status clear_api_key(App& app, const std::string& provider);
Status set_provider(App& app, const std::string& provider);
records::ApiKeyStatus api_key_status(App& app);
Result<records::ApiHealth> get_api_health(App& app);

// Adds the five commands above to the command table.
void register_provider_commands(CommandTable& table);

}  // namespace brindlex
