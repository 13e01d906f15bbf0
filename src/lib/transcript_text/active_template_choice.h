#pragma once
// Which template (if any) goes with a dictation to the cleanup model: only in "professional" mode,
// the first template whose name equals the active name ignoring case. The decision is pure: the
// mode, the active name as read and a loader for the templates come in; the body and the log
// lines to write come out. dictation/active_template.h wires it to the settings, files and log.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/records.h"

namespace brindlex::transcript_text {

struct ActiveTemplateChoice {
  // The body of the active template, no template, or the message that stops the dictation.
  Result<std::optional<std::string>> body;
  std::vector<std::string> log_lines;  // in the order they are to be appended
  bool setting_unread = false;         // the failure is the setting's read, not the templates file's
};

// `active_name`: the trimmed setting, nothing when none is selected, or the store's message.
// `load_templates` is called at most once, only when professional mode has a selected name.
ActiveTemplateChoice choose_active_template(
    std::string_view cleanup_mode, const Result<std::optional<std::string>>& active_name,
    const std::function<Result<std::vector<records::Template>>()>& load_templates);

// The first template whose name equals `name` by equals_ignore_case, or null.
const records::Template* find_template_by_name(const std::vector<records::Template>& templates, std::string_view name);

}  // namespace brindlex::transcript_text
