/*
 * Hands the cleanup mode, the stored setting and a deferred template loader to
 * choose_active_template, then passes on its choice as a template body, an empty optional or an
 * error; the plain form keeps only the error's message.
 */
#include "dictation/active_template.h"

#include "app_core/library_files.h"
#include "app_core/log_file.h"
#include "app_core/setting_keys.h"
#include "transcript_text/active_template_choice.h"

namespace brindlex {

Expected<std::optional<std::string>, ActiveTemplateFailure> resolve_active_template_detailed(App& app) {
  const std::string mode = get_cleanup_mode(app);
  transcript_text::ActiveTemplateChoice choice =
      transcript_text::choose_active_template(mode, read_active_template(app), [&app] { return load_templates(app); });
  // Logged before the error check, so the lines of a failed choice reach the log too.
  for (const std::string& line : choice.log_lines) append_log(app, line);
  if (!choice.body)
    return std::unexpected(ActiveTemplateFailure{std::move(choice.body.error()), choice.setting_unread});
  return std::move(*choice.body);
}

Result<std::optional<std::string>> resolve_active_template(App& app) {
  auto resolved = resolve_active_template_detailed(app);
  if (!resolved) return fail(std::move(resolved.error().message));
  return std::move(*resolved);
}

}  // namespace brindlex
