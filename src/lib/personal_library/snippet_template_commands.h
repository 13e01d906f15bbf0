#pragma once
// The Snippets and Templates pages' commands. Each edit holds its file's lock across its load,
// change and save, so a template-library install or an import at the same moment loses nothing.
#include <string>
#include <string_view>
#include <vector>

#include "app_core/app.h"
#include "common/result.h"
#include "personal_library/records/records.h"

namespace brindlex::personal_library {

// Removes every snippet whose trimmed, lowercased trigger equals the trimmed, lowercased trigger.
void remove_snippets_by_trigger(std::vector<records::Snippet>& snippets, std::string_view trigger);
// The matching key of a trigger: trimmed, then fully lowercased.
std::string snippet_key(std::string_view trigger);

Status save_snippet(App& app, const std::string& trigger, const std::string& expansion);
Status delete_snippet(App& app, const std::string& trigger);
Status save_template(App& app, const std::string& name, const std::string& body);
Status delete_template(App& app, const std::string& name);
// Main thread: puts the template's body on the clipboard.
Status copy_template(App& app, const std::string& name);

}  // namespace brindlex::personal_library
