#pragma once
// The Snippets and Templates pages' commands. Each edit holds its file's lock across its load,
// change and save, so a template-library install or an import at the same moment loses nothing.
#include <string>
#include <string_view>
#include <vector>

#include "app_core/app.h"
#include "common/result.h"
#include "records/records.h"

namespace brindlex::personal_library {

// Removes every snippet whose trimmed, lowercased trigger equals the trimmed, lowercased trigger.
void remove_snippets_by_trigger(std::vector<records::Snippet>& snippets, std::string_view trigger);
// The matching key of a trigger: trimmed, then fully lowercased.
std::string snippet_key(std::string_view trigger);

Status save_snippet(App& app, const std::string& trigger, const std::string& expansion);
Status delete_snippet(App& app, const std::string& trigger);
Status save_template(App& app, const std::string& name, const std::string& body);
Status delete_template(App& app, const std::string& name);
// The stored body of the first template whose name equals the trimmed name ignoring case
// (reads templates.json: off the main thread).
Result<std::string> template_body_to_copy(App& app, const std::string& name);
// Main thread: puts the body on the clipboard.
Status copy_template_text(App& app, const std::string& body);
// Both in one go, on the calling thread.
Status copy_template(App& app, const std::string& name);

}  // namespace brindlex::personal_library
