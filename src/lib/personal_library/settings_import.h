#pragma once
// Importing a settings bundle: templates, snippets, vocabulary words and corrections are merged
// into the stored lists (same key: the stored entry is updated, else appended), and the mode
// choices are applied only when they hold a valid value. Entries that break the rules of
// entry_rules.h are left out, and the reply says so. All three files are read (under their
// locks), merged and encoded before any is written: a file that can't be read, or would grow past
// what its reader takes, changes nothing. A mode choice that can't be stored (a locked keyring)
// is named in the reply, with why.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/app.h"
#include "common/result.h"
#include "personal_library/entry_rules.h"
#include "records/records.h"

namespace brindlex::personal_library {

struct ImportCounts {
  std::uint64_t templates = 0;
  std::uint64_t snippets = 0;
  std::uint64_t words = 0;
  std::uint64_t corrections = 0;
  LeftOut left_out;
  bool operator==(const ImportCounts&) const = default;
};

// One incoming template: name and body trimmed; skipped (false) when either is empty, left out
// (false, counted in `left_out`) when it breaks the entry rules; else the first stored template
// whose name equals it ignoring case gets the body (its name stays), or the template is appended.
// True when it was taken. Shared with the template-library install.
bool merge_template(std::vector<records::Template>& stored, std::string_view name, std::string_view body,
                    LeftOut& left_out);

// The bundle's lists merged into the stored ones; each returns how many entries were taken and
// counts those it left out in `left_out`.
std::uint64_t merge_templates(std::vector<records::Template>& stored, const std::vector<records::Template>& incoming,
                              LeftOut& left_out);
std::uint64_t merge_snippets(std::vector<records::Snippet>& stored, const std::vector<records::Snippet>& incoming,
                             LeftOut& left_out);
std::uint64_t merge_words(std::vector<std::string>& stored, const std::vector<std::string>& incoming,
                          LeftOut& left_out);
std::uint64_t merge_corrections(std::vector<records::Correction>& stored,
                                const std::vector<records::Correction>& incoming, LeftOut& left_out);

// Trim, then lower A to Z; the value when it is one of the valid words, else none.
std::optional<std::string> keep_valid_cleanup_mode(const std::optional<std::string>& value);
std::optional<std::string> keep_valid_provider(const std::optional<std::string>& value);
std::optional<std::string> keep_valid_groq_engine(const std::optional<std::string>& value);

// "Imported {} templates, {} snippets, {} vocabulary words, {} corrections.", then what was left
// out (LeftOut::sentence) when anything was.
std::string import_reply(const ImportCounts& counts);

// The command: reads the bundle (at most kImportMaxBytes), merges it and answers with
// import_reply or one message; when a save fails after an earlier one succeeded, the message
// says what was imported and what was not. Mode choices that can't be stored follow the reply:
// "The cleanup mode and the provider were not imported: {why}."
Result<std::string> import_settings(App& app, const std::string& content);

}  // namespace brindlex::personal_library
