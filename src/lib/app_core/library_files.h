#pragma once
// The personal library files in the data folder: "snippets.json", "templates.json" and
// "vocabulary.json". Loads read the whole file (a missing file is an empty library); saves
// replace the whole file atomically (0600 in a 0700 folder).
//
// Every file has one process-wide lock. Loads and saves take it themselves; an edit that loads,
// changes and saves must hold it across all three (the lock is recursive), e.g.
//   with_library_file_lock(LibraryFile::snippets, [&] { ...get_snippets...save_snippets... });
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_core/app.h"
#include "common/result.h"
#include "personal_library/records/records.h"

namespace brindlex {

enum class LibraryFile { snippets, templates, vocabulary };

std::recursive_mutex& library_file_mutex(LibraryFile file);

template <class F>
decltype(auto) with_library_file_lock(LibraryFile file, F&& body) {
  std::lock_guard lock(library_file_mutex(file));
  return std::forward<F>(body)();
}

Result<std::filesystem::path> snippets_path(App& app);
Result<std::filesystem::path> templates_path(App& app);
Result<std::filesystem::path> vocabulary_path(App& app);

Result<std::vector<records::Snippet>> get_snippets(App& app);
Status save_snippets(App& app, const std::vector<records::Snippet>& snippets);
Result<std::vector<records::Template>> load_templates(App& app);
Status save_templates(App& app, const std::vector<records::Template>& templates);
Result<records::Vocabulary> get_vocabulary(App& app);          // cleaned
Status save_vocabulary(App& app, const records::Vocabulary& vocabulary);  // writes it cleaned

std::vector<std::string> dedupe_words(const std::vector<std::string>& words);
std::vector<records::Correction> dedupe_corrections(const std::vector<records::Correction>& corrections);

}  // namespace brindlex
