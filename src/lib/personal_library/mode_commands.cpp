/*
 * Checks and stores the mode choices made in the settings panels. The cleanup mode and the Groq
 * engine are normalized and matched against fixed words before the store is touched, so a refused
 * value leaves the old one in place. A setter returns an empty Status on success, or a fixed
 * sentence that leaves out the store's own error.
 */
#include "personal_library/mode_commands.h"

#include "app_core/setting_keys.h"
#include "app_core/settings_store.h"
#include "common/unicode_text.h"

namespace brindlex::personal_library {

std::string normalize_setting_value(std::string_view value) { return text::ascii_lower(text::trim(value)); }

Status set_cleanup_mode(App& app, const std::string& mode) {
  const std::string normalized = normalize_setting_value(mode);
  if (normalized != kCleanupExact && normalized != kCleanupPolished && normalized != kCleanupProfessional)
    return fail("Cleanup mode must be exact, polished, or professional.");
  if (!set_setting(app, setting_keys::cleanup_mode, normalized)) return fail("Could not save the cleanup mode.");
  return {};
}

// Two-way mapping: a model other than the fastest one reads as "accurate".
std::string get_groq_stt_mode(App& app) { return groq_stt_model(app) == kGroqModelFastest ? "fastest" : "accurate"; }

Status set_groq_stt_mode(App& app, const std::string& mode) {
  const std::string normalized = normalize_setting_value(mode);
  if (normalized != "fastest" && normalized != "accurate") return fail("Groq engine must be fastest or accurate.");
  if (!set_setting(app, setting_keys::groq_stt_mode, normalized)) return fail("Could not save the Groq engine choice.");
  return {};
}

Status set_result_display(App& app, bool show) {
  if (!set_setting(app, setting_keys::show_latest_result, show ? "on" : "off"))
    return fail("Could not save the result display setting.");
  return {};
}

Status set_active_template(App& app, const std::string& name) {
  // The name keeps its case and is not looked up in the template list.
  if (!set_setting(app, setting_keys::active_template, text::trim(name)))
    return fail("Could not save the active template choice.");
  return {};
}

}  // namespace brindlex::personal_library
