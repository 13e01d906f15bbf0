#pragma once
// Importing a settings bundle: templates, snippets, vocabulary words and corrections are merged
// into the stored lists (same key: the stored entry is updated, else appended), and the mode
// choices are applied only when they hold a valid value. All three files are read (under their
// locks) before any is written: a file that can't be read changes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/app.h"
#include "common/result.h"
#include "records/records.h"

namespace brindlex::personal_library {

struct ImportCounts {
  std::uint64_t templates = 0;
  std::uint64_t snippets = 0;
  std::uint64_t words = 0;
  std::uint64_t corrections = 0;
  bool operator==(const ImportCounts&) const = default;
};

// One incoming template: name and body trimmed; skipped (false) when either is empty; else the
// first stored template whose name equals it ignoring case gets the body (its name stays), or
// the template is appended. True when it was taken. Shared with the template-library install.
bool merge_template(std::vector<records::Template>& stored, std::string_view name, std::string_view body);

// The bundle's lists merged into the stored ones; each returns how many entries were taken.
std::uint64_t merge_templates(std::vector<records::Template>& stored, const std::vector<records::Template>& incoming);
std::uint64_t merge_snippets(std::vector<records::Snippet>& stored, const std::vector<records::Snippet>& incoming);
std::uint64_t merge_words(std::vector<std::string>& stored, const std::vector<std::string>& incoming);
std::uint64_t merge_corrections(std::vector<records::Correction>& stored,
                                const std::vector<records::Correction>& incoming);

// Trim, then lower A to Z; the value when it is one of the valid words, else none.
std::optional<std::string> keep_valid_cleanup_mode(const std::optional<std::string>& value);
std::optional<std::string> keep_valid_provider(const std::optional<std::string>& value);
std::optional<std::string> keep_valid_groq_engine(const std::optional<std::string>& value);

// "Imported {} templates, {} snippets, {} vocabulary words, {} corrections."
std::string import_reply(const ImportCounts& counts);

// The command: reads the bundle, merges it and answers with import_reply or one message; when a
// save fails after an earlier one succeeded, the message says what was imported and what was not.
Result<std::string> import_settings(App& app, const std::string& content);

}  // namespace brindlex::personal_library
