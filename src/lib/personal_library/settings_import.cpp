#include "personal_library/settings_import.h"

#include "app_core/library_files.h"
#include "app_core/setting_keys.h"
#include "app_core/settings_store.h"
#include "common/case_index.h"
#include "common/unicode_text.h"
#include "personal_library/mode_commands.h"
#include "personal_library/snippet_template_commands.h"

namespace brindlex::personal_library {
namespace {

std::optional<std::string> keep_if_one_of(const std::optional<std::string>& value,
                                          std::initializer_list<std::string_view> valid) {
  if (!value) return std::nullopt;
  std::string normalized = normalize_setting_value(*value);
  for (auto word : valid) {
    if (normalized == word) return normalized;
  }
  return std::nullopt;
}

}  // namespace

bool merge_template(std::vector<records::Template>& stored, std::string_view name, std::string_view body) {
  const std::string_view new_name = text::trim(name);
  const std::string_view new_body = text::trim(body);
  if (new_name.empty() || new_body.empty()) return false;
  for (auto& entry : stored) {
    if (text::equals_ignore_case(entry.name, new_name)) {
      entry.body = std::string(new_body);
      return true;
    }
  }
  stored.push_back(records::Template{std::string(new_name), std::string(new_body)});
  return true;
}

std::uint64_t merge_templates(std::vector<records::Template>& stored, const std::vector<records::Template>& incoming) {
  text::CaseIndex names(stored.size() + incoming.size());
  for (std::size_t i = 0; i < stored.size(); ++i) (void)names.find_or_add(stored[i].name, i);
  std::uint64_t taken = 0;
  for (const auto& entry : incoming) {
    const std::string_view name = text::trim(entry.name);
    const std::string_view body = text::trim(entry.body);
    if (name.empty() || body.empty()) continue;
    ++taken;
    const auto [position, added] = names.find_or_add(name, stored.size());
    if (added) {
      stored.push_back(records::Template{std::string(name), std::string(body)});
    } else {
      stored[position].body = std::string(body);
    }
  }
  return taken;
}

std::uint64_t merge_snippets(std::vector<records::Snippet>& stored, const std::vector<records::Snippet>& incoming) {
  // Triggers are compared trimmed and lowercased on both sides (snippet_key).
  text::CaseIndex triggers(stored.size() + incoming.size());
  for (std::size_t i = 0; i < stored.size(); ++i) (void)triggers.find_or_add(text::trim(stored[i].trigger), i);
  std::uint64_t taken = 0;
  for (const auto& entry : incoming) {
    const std::string_view trigger = text::trim(entry.trigger);
    const std::string_view expansion = text::trim(entry.expansion);
    if (trigger.empty() || expansion.empty()) continue;
    ++taken;
    const auto [position, added] = triggers.find_or_add(trigger, stored.size());
    if (added) {
      stored.push_back(records::Snippet{std::string(trigger), std::string(expansion)});
    } else {
      stored[position].expansion = std::string(expansion);
    }
  }
  return taken;
}

std::uint64_t merge_words(std::vector<std::string>& stored, const std::vector<std::string>& incoming) {
  text::CaseIndex words(stored.size() + incoming.size());
  for (std::size_t i = 0; i < stored.size(); ++i) (void)words.find_or_add(stored[i], i);
  std::uint64_t taken = 0;
  for (const auto& entry : incoming) {
    const std::string_view word = text::trim(entry);
    if (word.empty()) continue;
    ++taken;
    if (words.find_or_add(word, stored.size()).second) stored.emplace_back(word);
  }
  return taken;
}

std::uint64_t merge_corrections(std::vector<records::Correction>& stored,
                                const std::vector<records::Correction>& incoming) {
  text::CaseIndex froms(stored.size() + incoming.size());
  for (std::size_t i = 0; i < stored.size(); ++i) (void)froms.find_or_add(stored[i].from, i);
  std::uint64_t taken = 0;
  for (const auto& entry : incoming) {
    const std::string_view from = text::trim(entry.from);
    const std::string_view to = text::trim(entry.to);
    if (from.empty() || to.empty()) continue;
    ++taken;
    const auto [position, added] = froms.find_or_add(from, stored.size());
    if (added) {
      stored.push_back(records::Correction{std::string(from), std::string(to)});
    } else {
      stored[position].to = std::string(to);
    }
  }
  return taken;
}

std::optional<std::string> keep_valid_cleanup_mode(const std::optional<std::string>& value) {
  return keep_if_one_of(value, {"exact", "polished", "professional"});
}

std::optional<std::string> keep_valid_provider(const std::optional<std::string>& value) {
  return keep_if_one_of(value, {"groq", "openai"});
}

std::optional<std::string> keep_valid_groq_engine(const std::optional<std::string>& value) {
  return keep_if_one_of(value, {"fastest", "accurate"});
}

std::string import_reply(const ImportCounts& counts) {
  return "Imported " + std::to_string(counts.templates) + " templates, " + std::to_string(counts.snippets) +
         " snippets, " + std::to_string(counts.words) + " vocabulary words, " + std::to_string(counts.corrections) +
         " corrections.";
}

Result<std::string> import_settings(App& app, const std::string& content) {
  auto bundle = records::settings_bundle_from_json(content);
  if (!bundle) return fail("This is not an Brindlex settings file.");
  if (bundle->brindlex_settings_version != records::SETTINGS_BUNDLE_VERSION)
    return fail("This settings file was made by a newer Brindlex. Update this app, then import again.");

  ImportCounts counts;
  std::vector<records::Template> templates;
  {
    // Every file the import changes is read before any is written, so one that can't be read
    // leaves everything as it was. The three locks are always taken in this order.
    LibraryEditLock templates_lock(app, LibraryFile::templates);
    LibraryEditLock snippets_lock(app, LibraryFile::snippets);
    LibraryEditLock vocabulary_lock(app, LibraryFile::vocabulary);
    BRINDLEX_TRY(templates, load_templates(app));
    BRINDLEX_TRY(auto snippets, get_snippets(app));
    BRINDLEX_TRY(auto vocabulary, get_vocabulary(app));
    counts.templates = merge_templates(templates, bundle->templates);
    counts.snippets = merge_snippets(snippets, bundle->snippets);
    counts.words = merge_words(vocabulary.words, bundle->vocabulary.words);
    counts.corrections = merge_corrections(vocabulary.corrections, bundle->vocabulary.corrections);

    BRINDLEX_TRY_VOID(save_templates(app, templates));
    if (auto saved = save_snippets(app, snippets); !saved)
      return fail(saved.error() + ". The templates were imported; the snippets, vocabulary and preferences were not.");
    if (auto saved = save_vocabulary(app, vocabulary); !saved)
      return fail(saved.error() +
                  ". The templates and snippets were imported; the vocabulary and preferences were not.");
  }

  // A mode choice that can't be stored is not reported.
  if (auto mode = keep_valid_cleanup_mode(bundle->cleanup_mode))
    (void)set_setting(app, setting_keys::cleanup_mode, *mode);
  if (auto provider = keep_valid_provider(bundle->provider))
    (void)set_setting(app, setting_keys::active_provider, *provider);
  if (auto engine = keep_valid_groq_engine(bundle->groq_engine))
    (void)set_setting(app, setting_keys::groq_stt_mode, *engine);
  if (bundle->active_template) {
    const std::string name(text::trim(*bundle->active_template));
    if (!name.empty()) {
      // The merged list, as just saved.
      for (const auto& entry : templates) {
        if (text::equals_ignore_case(entry.name, name)) {
          (void)set_setting(app, setting_keys::active_template, name);
          break;
        }
      }
    }
  }
  return import_reply(counts);
}

}  // namespace brindlex::personal_library
