#include "dictation/active_template.h"

#include "app_core/library_files.h"
#include "app_core/log_file.h"
#include "app_core/setting_keys.h"
#include "transcript_text/active_template_choice.h"

namespace brindlex {

Result<std::optional<std::string>> resolve_active_template(App& app) {
  const std::string mode = get_cleanup_mode(app);
  transcript_text::ActiveTemplateChoice choice =
      transcript_text::choose_active_template(mode, read_active_template(app), [&app] { return load_templates(app); });
  for (const std::string& line : choice.log_lines) append_log(app, line);
  return std::move(choice.body);
}

}  // namespace brindlex
