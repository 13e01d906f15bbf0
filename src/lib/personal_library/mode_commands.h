#pragma once
// The "AI & API" and Templates panels' setters: cleanup mode, Groq engine, result display and
// the active template.
#include <string>
#include <string_view>

#include "app_core/app.h"
#include "common/result.h"

namespace brindlex::personal_library {

// Trims Unicode white space and lowers A to Z only.
std::string normalize_setting_value(std::string_view value);

Status set_cleanup_mode(App& app, const std::string& mode);
std::string get_groq_stt_mode(App& app);  // "fastest" or "accurate"; never fails
Status set_groq_stt_mode(App& app, const std::string& mode);
Status set_result_display(App& app, bool show);
Status set_active_template(App& app, const std::string& name);

}  // namespace brindlex::personal_library
