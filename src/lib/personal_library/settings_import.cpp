/*
 * Merges a settings bundle into the stored library: new entries are added, those whose key matches
 * without regard to case are overwritten, and stored entries the bundle lacks stay.
 * import_settings drives it: it checks size and version, loads the three library files under their
 * locks, merges in memory, encodes everything and only then writes. The mode choices come last,
 * because the active template must be found in the merged list. The merge functions share one
 * LeftOut, which collects refused entries for the reply.
 */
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

// Gives back the normalized word, not the bundle's spelling. A missing value and an unknown one
// both give nullopt, so a bad choice is dropped without failing the import.
std::optional<std::string> keep_if_one_of(const std::optional<std::string>& value,
                                          std::initializer_list<std::string_view> valid) {
  if (!value) return std::nullopt;
  std::string normalized = normalize_setting_value(*value);
  for (auto word : valid) {
    if (normalized == word) return normalized;
  }
  return std::nullopt;
}

// A mode choice of the bundle that holds a valid value: its setting and its name in the reply.
struct Choice {
  // The two views must refer to text that outlives the Choice, as the literals passed for the
  // reply names do; the value is owned.
  std::string_view key;
  std::string_view what;
  std::string value;
};

// "the cleanup mode, the provider and the active template"
std::string joined(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name gets " and ", those between get ", ": with three names, i = 1 adds a comma and
    // i = 2 adds "and". A single name gets neither.
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// Stores the choices; a value the store already holds is not written again (so a locked keyring
// refuses only what would change). The sentence naming those that could not be stored, and why;
// empty when all were.
std::string store_choices(App& app, const std::vector<Choice>& choices) {
  std::vector<std::string_view> missed;
  std::string why;
  for (const Choice& choice : choices) {
    // An unset value or a failed read does not count as a match, so the write is still tried.
    if (auto stored = get_setting(app, choice.key); stored && *stored == choice.value) continue;
    if (auto saved = set_setting(app, choice.key, choice.value); !saved) {
      missed.push_back(choice.what);
      // One refused choice does not stop the others. Only the first error is kept and stands as
      // the reason for all the names.
      if (why.empty()) why = saved.error();
    }
  }
  if (missed.empty()) return {};
  std::string sentence = joined(missed);
  sentence[0] = 'T';  // every name starts with "the"
  // Has no closing full stop; import_settings adds it.
  return sentence + (missed.size() == 1 ? " was" : " were") + " not imported: " + why;
}

}  // namespace

// Merges a single template by a plain scan of the list. False means nothing changed: a blank name
// or body is skipped silently, while one refused by keep_entry is passed left_out for the report.
bool merge_template(std::vector<records::Template>& stored, std::string_view name, std::string_view body,
                    LeftOut& left_out) {
  const std::string_view new_name = text::trim(name);
  const std::string_view new_body = text::trim(body);
  if (new_name.empty() || new_body.empty()) return false;
  if (!keep_entry(left_out, EntryKind::template_entry, new_name, new_body)) return false;
  for (auto& entry : stored) {
    if (text::equals_ignore_case(entry.name, new_name)) {
      // Only the body is replaced. If "Email" is stored and "EMAIL" comes in, the entry keeps its
      // place and the spelling "Email".
      entry.body = std::string(new_body);
      return true;
    }
  }
  stored.push_back(records::Template{std::string(new_name), std::string(new_body)});
  return true;
}

// Returns how many incoming entries were accepted, not how many are new. A bundle with both "Note"
// and "note" counts 2 but leaves one template, holding the later body.
std::uint64_t merge_templates(std::vector<records::Template>& stored, const std::vector<records::Template>& incoming,
                              LeftOut& left_out) {
  text::CaseIndex names(stored.size() + incoming.size());
  // Each name is indexed with its place in the vector, so a later match leads straight to the
  // entry to overwrite.
  for (std::size_t i = 0; i < stored.size(); ++i) (void)names.find_or_add(stored[i].name, i);
  std::uint64_t taken = 0;
  for (const auto& entry : incoming) {
    const std::string_view name = text::trim(entry.name);
    const std::string_view body = text::trim(entry.body);
    if (name.empty() || body.empty()) continue;
    // Must come before the index is touched: a refused name added there would claim a position
    // that no stored entry fills.
    if (!keep_entry(left_out, EntryKind::template_entry, name, body)) continue;
    ++taken;
    // stored.size() is the place the next push_back fills, so an added name must be pushed before
    // the next lookup, or index and list drift apart.
    const auto [position, added] = names.find_or_add(name, stored.size());
    if (added) {
      stored.push_back(records::Template{std::string(name), std::string(body)});
    } else {
      stored[position].body = std::string(body);
    }
  }
  return taken;
}

std::uint64_t merge_snippets(std::vector<records::Snippet>& stored, const std::vector<records::Snippet>& incoming,
                             LeftOut& left_out) {
  // Triggers are compared trimmed and lowercased on both sides (snippet_key).
  text::CaseIndex triggers(stored.size() + incoming.size());
  // Stored triggers are trimmed here too, unlike the stored keys of the other lists: a stored "
  // sig " is matched by an incoming "SIG".
  for (std::size_t i = 0; i < stored.size(); ++i) (void)triggers.find_or_add(text::trim(stored[i].trigger), i);
  std::uint64_t taken = 0;
  for (const auto& entry : incoming) {
    const std::string_view trigger = text::trim(entry.trigger);
    const std::string_view expansion = text::trim(entry.expansion);
    if (trigger.empty() || expansion.empty()) continue;
    if (!keep_entry(left_out, EntryKind::snippet, trigger, expansion)) continue;
    ++taken;
    const auto [position, added] = triggers.find_or_add(trigger, stored.size());
    if (added) {
      stored.push_back(records::Snippet{std::string(trigger), std::string(expansion)});
    } else {
      // The stored trigger keeps its own spelling; only what it expands to changes.
      stored[position].expansion = std::string(expansion);
    }
  }
  return taken;
}

std::uint64_t merge_words(std::vector<std::string>& stored, const std::vector<std::string>& incoming,
                          LeftOut& left_out) {
  text::CaseIndex words(stored.size() + incoming.size());
  for (std::size_t i = 0; i < stored.size(); ++i) (void)words.find_or_add(stored[i], i);
  std::uint64_t taken = 0;
  for (const auto& entry : incoming) {
    const std::string_view word = text::trim(entry);
    if (word.empty()) continue;
    if (!keep_entry(left_out, EntryKind::word, word)) continue;
    // A word already in the list is counted although nothing changes: with "Alpha" stored, an
    // incoming "alpha" adds 1 to the count and no entry.
    ++taken;
    if (words.find_or_add(word, stored.size()).second) stored.emplace_back(word);
  }
  return taken;
}

// The key is the from side alone. With "teh" to "the" stored, an incoming "Teh" to "then" leaves a
// single entry, "teh" to "then".
std::uint64_t merge_corrections(std::vector<records::Correction>& stored,
                                const std::vector<records::Correction>& incoming, LeftOut& left_out) {
  text::CaseIndex froms(stored.size() + incoming.size());
  for (std::size_t i = 0; i < stored.size(); ++i) (void)froms.find_or_add(stored[i].from, i);
  std::uint64_t taken = 0;
  for (const auto& entry : incoming) {
    const std::string_view from = text::trim(entry.from);
    const std::string_view to = text::trim(entry.to);
    if (from.empty() || to.empty()) continue;
    if (!keep_entry(left_out, EntryKind::correction, from, to)) continue;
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

// Must list every mode that set_cleanup_mode accepts; one added only there would be lost on
// import.
std::optional<std::string> keep_valid_cleanup_mode(const std::optional<std::string>& value) {
  return keep_if_one_of(value, {"exact", "polished", "professional"});
}

std::optional<std::string> keep_valid_provider(const std::optional<std::string>& value) {
  return keep_if_one_of(value, {"groq", "openai"});
}

std::optional<std::string> keep_valid_groq_engine(const std::optional<std::string>& value) {
  return keep_if_one_of(value, {"fastest", "accurate"});
}

// The numbers are the accepted entries, replacements and repeats included, and a zero is still
// printed. The sentence on refused entries follows only when there are some.
std::string import_reply(const ImportCounts& counts) {
  std::string reply = "Imported " + std::to_string(counts.templates) + " templates, " +
                      std::to_string(counts.snippets) + " snippets, " + std::to_string(counts.words) +
                      " vocabulary words, " + std::to_string(counts.corrections) + " corrections.";
  if (!counts.left_out.empty()) {
    reply += ' ';
    reply += counts.left_out.sentence();
  }
  return reply;
}

Result<std::string> import_settings(App& app, const std::string& content) {
  // Refused unread: no settings file is that large (the page refuses to send one), and parsing
  // it would only take time.
  if (content.size() > kImportMaxBytes)
    return fail("This settings file is larger than " + std::to_string(kImportMaxBytes >> 20) + " MiB.");
  // The parser's own error is replaced by one plain message.
  auto bundle = records::settings_bundle_from_json(content);
  if (!bundle) return fail("This is not an Brindlex settings file.");
  if (bundle->brindlex_settings_version != records::SETTINGS_BUNDLE_VERSION)
    return fail("This settings file was made by a newer Brindlex. Update this app, then import again.");

  ImportCounts counts;
  // Declared outside the block because the active template is looked up in it after the locks are
  // released.
  std::vector<records::Template> templates;
  {
    // Every file the import changes is read, merged and encoded before any is written, so one
    // that can't be read, or would be too large to read back, leaves everything as it was. The
    // three locks are always taken in this order.
    LibraryEditLock templates_lock(app, LibraryFile::templates);
    LibraryEditLock snippets_lock(app, LibraryFile::snippets);
    // All three locks are held from the first load to the last write, so an edit that takes the
    // same lock can't fall between them and be overwritten.
    LibraryEditLock vocabulary_lock(app, LibraryFile::vocabulary);
    BRINDLEX_TRY(templates, load_templates(app));
    BRINDLEX_TRY(auto snippets, get_snippets(app));
    BRINDLEX_TRY(auto vocabulary, get_vocabulary(app));
    counts.templates = merge_templates(templates, bundle->templates, counts.left_out);
    counts.snippets = merge_snippets(snippets, bundle->snippets, counts.left_out);
    counts.words = merge_words(vocabulary.words, bundle->vocabulary.words, counts.left_out);
    counts.corrections = merge_corrections(vocabulary.corrections, bundle->vocabulary.corrections, counts.left_out);

    // Encoding changes nothing on disk, which is why a failure in any of the three can still say
    // that nothing was imported.
    auto templates_save = prepare_templates_save(templates);
    if (!templates_save) return fail(templates_save.error() + ". Nothing was imported.");
    auto snippets_save = prepare_snippets_save(snippets);
    if (!snippets_save) return fail(snippets_save.error() + ". Nothing was imported.");
    auto vocabulary_save = prepare_vocabulary_save(vocabulary);
    if (!vocabulary_save) return fail(vocabulary_save.error() + ". Nothing was imported.");
    // The first write to disk. Files already written are not rolled back when a later one fails,
    // so the later messages say what went in and what did not.
    BRINDLEX_TRY_VOID(write_prepared_save(app, *templates_save));
    if (auto saved = write_prepared_save(app, *snippets_save); !saved)
      return fail(saved.error() + ". The templates were imported; the snippets, vocabulary and preferences were not.");
    if (auto saved = write_prepared_save(app, *vocabulary_save); !saved)
      return fail(saved.error() +
                  ". The templates and snippets were imported; the vocabulary and preferences were not.");
  }

  std::vector<Choice> choices;
  // An absent or unknown value adds no choice, so the setting already stored stays as it is.
  if (auto mode = keep_valid_cleanup_mode(bundle->cleanup_mode))
    choices.push_back({setting_keys::cleanup_mode, "the cleanup mode", *mode});
  if (auto provider = keep_valid_provider(bundle->provider))
    choices.push_back({setting_keys::active_provider, "the provider", *provider});
  if (auto engine = keep_valid_groq_engine(bundle->groq_engine))
    choices.push_back({setting_keys::groq_stt_mode, "the Groq engine", *engine});
  if (bundle->active_template) {
    std::string name(text::trim(*bundle->active_template));
    if (!name.empty()) {
      // The merged list, as just saved.
      for (const auto& entry : templates) {
        // The match ignores case, but the bundle's spelling is what gets stored: with a template
        // "Email" and an active name "EMAIL", the setting becomes "EMAIL". A name that matches no
        // template is dropped.
        if (text::equals_ignore_case(entry.name, name)) {
          choices.push_back({setting_keys::active_template, "the active template", std::move(name)});
          // The loop must end here, since name has just been moved from.
          break;
        }
      }
    }
  }
  // The lists are in either way (the page shows them again); the reply names what is not.
  std::string reply = import_reply(counts);
  // A setting that can't be stored does not turn the import into a failure; it only adds a
  // sentence to the reply.
  if (std::string missed = store_choices(app, choices); !missed.empty()) reply += " " + missed + ".";
  return reply;
}

}  // namespace brindlex::personal_library
