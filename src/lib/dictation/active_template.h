#pragma once
// Resolves the active template of one dictation: reads the cleanup mode, the "active_template"
// setting and the templates file, writes the decision to the log, and returns the template's body,
// nothing, or the message that stops the dictation (only in "professional" mode, when the setting
// or the templates file cannot be read).
#include <optional>
#include <string>

#include "app_core/app.h"
#include "common/result.h"
#include "dictation/pipeline_ports.h"

namespace brindlex {

Result<std::optional<std::string>> resolve_active_template(App& app);

// The same, with the failure saying which read it was.
Expected<std::optional<std::string>, ActiveTemplateFailure> resolve_active_template_detailed(App& app);

}  // namespace brindlex
