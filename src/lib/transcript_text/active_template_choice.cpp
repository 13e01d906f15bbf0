/*
 * Settles the template for one dictation through a chain of early returns: the mode, then the
 * setting, then the loaded list. The result starts as a success without a template, so a skip adds
 * at most a log line, while a failed read of the setting or the templates turns the body into an
 * error.
 */
#include "transcript_text/active_template_choice.h"

#include "common/unicode_text.h"

namespace brindlex::transcript_text {

const records::Template* find_template_by_name(const std::vector<records::Template>& templates, std::string_view name) {
  for (const records::Template& t : templates)
    if (text::equals_ignore_case(t.name, name)) return &t;
  return nullptr;
}

ActiveTemplateChoice choose_active_template(
    std::string_view cleanup_mode, const Result<std::optional<std::string>>& active_name,
    const std::function<Result<std::vector<records::Template>>()>& load_templates) {
  ActiveTemplateChoice choice{std::optional<std::string>{}, {}};
  // Tested before the setting's error, so a failed read of the setting stops a dictation only in
  // professional mode.
  if (cleanup_mode != "professional") {
    if (active_name.has_value() && active_name->has_value())
      choice.log_lines.push_back("template skipped: cleanup mode is \"" + std::string(cleanup_mode) + "\"");
    return choice;
  }
  if (!active_name.has_value()) {
    choice.body = fail(active_name.error());
    choice.setting_unread = true;
    return choice;
  }
  if (!active_name->has_value()) {
    choice.log_lines.push_back("template skipped: no active template selected");
    return choice;
  }
  const std::string& name = **active_name;
  Result<std::vector<records::Template>> templates =
      load_templates ? load_templates() : Result<std::vector<records::Template>>{};
  if (!templates.has_value()) {
    choice.body = fail(templates.error());
    return choice;
  }
  if (const records::Template* found = find_template_by_name(*templates, name)) {
    choice.log_lines.push_back("template active: \"" + name + "\" (" + std::to_string(text::char_count(found->body)) +
                               " chars)");
    // The body is copied because the match points into the local list, which is gone after the
    // return.
    choice.body = std::optional<std::string>(found->body);
    return choice;
  }
  // A name without a match is no failure: the body stays empty and only the log tells.
  choice.log_lines.push_back("template skipped: \"" + name + "\" not found among " + std::to_string(templates->size()) +
                             " installed");
  return choice;
}

}  // namespace brindlex::transcript_text
