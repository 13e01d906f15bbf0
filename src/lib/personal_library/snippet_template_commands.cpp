/*
 * Saves, deletes and copies the user's snippets and templates. Each edit trims its input and
 * refuses empty text first, then, inside the file's lock, loads the whole list, changes it in
 * memory and saves the whole list back. A failed load ends the edit before the save, so the stored
 * file is left as it was. Snippets are matched through snippet_key and templates through
 * equals_ignore_case; saving replaces the first match only, while deleting removes every match.
 */
#include "personal_library/snippet_template_commands.h"

#include "app_core/library_files.h"
#include "app_core/setting_keys.h"
#include "app_core/settings_store.h"
#include "common/unicode_text.h"
#include "personal_library/vocabulary_commands.h"
#include "platform/clipboard.h"

namespace brindlex::personal_library {

// Trimming and lowering make "  BRB " and "brb" one key. The key serves for comparing only:
// save_snippet stores the trigger with the capitals it was given.
std::string snippet_key(std::string_view trigger) { return text::to_lower(text::trim(trigger)); }

void remove_snippets_by_trigger(std::vector<records::Snippet>& snippets, std::string_view trigger) {
  // The stored triggers go through snippet_key as well, so an entry stored with stray spaces or
  // other capitals is still found.
  const std::string key = snippet_key(trigger);
  std::erase_if(snippets, [&](const records::Snippet& snippet) { return snippet_key(snippet.trigger) == key; });
}

Status save_snippet(App& app, const std::string& trigger, const std::string& expansion) {
  const std::string new_trigger(text::trim(trigger));
  const std::string new_expansion(text::trim(expansion));
  if (new_trigger.empty()) return fail("Snippet trigger is empty.");
  if (new_expansion.empty()) return fail("Snippet expansion is empty.");
  return with_library_file_lock(app, LibraryFile::snippets, [&]() -> Status {
    BRINDLEX_TRY(auto snippets, get_snippets(app));
    const std::string key = snippet_key(new_trigger);
    bool replaced = false;
    for (auto& snippet : snippets) {
      if (snippet_key(snippet.trigger) == key) {
        // The whole record is replaced in its place: the entry keeps its position in the list but
        // takes the new spelling, so "BRB" saved over "brb" leaves one entry, "BRB".
        snippet = records::Snippet{new_trigger, new_expansion};
        replaced = true;
        break;
      }
    }
    if (!replaced) snippets.push_back(records::Snippet{new_trigger, new_expansion});
    return save_snippets(app, snippets);
  });
}

Status delete_snippet(App& app, const std::string& trigger) {
  const std::string key(text::trim(trigger));
  if (key.empty()) return fail("Snippet trigger is empty.");
  return with_library_file_lock(app, LibraryFile::snippets, [&]() -> Status {
    BRINDLEX_TRY(auto snippets, get_snippets(app));
    remove_snippets_by_trigger(snippets, key);
    return save_snippets(app, snippets);
  });
}

Status save_template(App& app, const std::string& name, const std::string& body) {
  const std::string new_name(text::trim(name));
  const std::string new_body(text::trim(body));
  if (new_name.empty()) return fail("Template name is empty.");
  if (new_body.empty()) return fail("Template body is empty.");
  return with_library_file_lock(app, LibraryFile::templates, [&]() -> Status {
    BRINDLEX_TRY(auto templates, load_templates(app));
    bool replaced = false;
    for (auto& entry : templates) {
      if (text::equals_ignore_case(entry.name, new_name)) {
        entry = records::Template{new_name, new_body};
        replaced = true;
        break;
      }
    }
    if (!replaced) templates.push_back(records::Template{new_name, new_body});
    return save_templates(app, templates);
  });
}

Status delete_template(App& app, const std::string& name) {
  const std::string key(text::trim(name));
  if (key.empty()) return fail("Template name is empty.");
  BRINDLEX_TRY_VOID(with_library_file_lock(app, LibraryFile::templates, [&]() -> Status {
    BRINDLEX_TRY(auto templates, load_templates(app));
    // A name that matches nothing is no error: the list is saved with the same entries.
    remove_entries_by_key(templates, &records::Template::name, key);
    return save_templates(app, templates);
  }));
  // Reached only when the save succeeded, so a template that could not be deleted stays active. A
  // setting that can't be read counts as no active template.
  auto active = read_active_template(app);
  if (!active || !active->has_value()) return {};
  if (text::equals_ignore_case(**active, key)) {
    if (!delete_setting(app, setting_keys::active_template)) return fail("Could not clear the active template.");
  }
  return {};
}

Result<std::string> template_body_to_copy(App& app, const std::string& name) {
  const std::string key(text::trim(name));
  if (key.empty()) return fail("Template name is empty.");
  BRINDLEX_TRY(auto templates, load_templates(app));
  for (auto& entry : templates) {
    // The list is this call's own, so the body can be moved out of it.
    if (text::equals_ignore_case(entry.name, key)) return std::move(entry.body);
  }
  return fail("That template could not be found.");
}

Status copy_template_text(App& app, const std::string& body) {
  if (!app.services.clipboard) return fail("Could not copy the template: no clipboard is available");
  if (auto copied = app.services.clipboard->set_text(body); !copied)
    return fail("Could not copy the template: " + copied.error());
  return {};
}

Status copy_template(App& app, const std::string& name) {
  BRINDLEX_TRY(const std::string body, template_body_to_copy(app, name));
  return copy_template_text(app, body);
}

}  // namespace brindlex::personal_library
