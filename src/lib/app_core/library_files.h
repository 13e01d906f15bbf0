#pragma once
// The personal library files in the data folder: "snippets.json", "templates.json" and
// "vocabulary.json". Loads read the whole file (a missing file is an empty library, one over
// kLibraryFileMaxBytes is refused); saves replace the whole file atomically (0600 in a 0700
// folder) and refuse, before writing, content the load would refuse for its size.
//
// Every file has one lock, shared with every other process on the same data folder: a recursive
// mutex within the process and an advisory flock on a lock file beside it (".<file>.lock").
// Saves take it themselves; an edit that loads, changes and saves must hold it across all three,
// e.g.
//   with_library_file_lock(app, LibraryFile::snippets, [&] { ...get_snippets...save_snippets... });
// Loads need no flock (a save replaces the file in one rename), so a dictation never waits for
// another process's edit.
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_core/app.h"
#include "app_core/atomic_file.h"
#include "common/result.h"
#include "records/records.h"

namespace brindlex {

enum class LibraryFile { snippets, templates, vocabulary };

// The lock's part within this process.
std::recursive_mutex& library_file_mutex(LibraryFile file);

// Holds the file's lock for its lifetime. Only the outermost hold in the process takes the flock;
// when the lock file cannot be opened (no data folder yet, a read-only folder) the edit goes on
// under the process lock alone, and its load or save reports what is wrong.
class LibraryEditLock {
 public:
  LibraryEditLock(App& app, LibraryFile file);
  ~LibraryEditLock();
  LibraryEditLock(const LibraryEditLock&) = delete;
  LibraryEditLock& operator=(const LibraryEditLock&) = delete;

 private:
  LibraryFile file_;
};

template <class F>
decltype(auto) with_library_file_lock(App& app, LibraryFile file, F&& body) {
  LibraryEditLock lock(app, file);
  return std::forward<F>(body)();
}

// The file's name in the data folder: "snippets.json", "templates.json" or "vocabulary.json".
std::string library_file_name(LibraryFile file);

// The largest library file a load reads, and so the largest a save writes.
inline constexpr std::size_t kLibraryFileMaxBytes = kWholeFileMaxBytes;

// A save in two steps, so that an edit of several files can find out that one would fail before
// it writes any: the content encoded and held to kLibraryFileMaxBytes ("Could not save
// templates: the file would be larger than 64 MiB"), then written under the file's lock.
struct PreparedSave {
  LibraryFile file;
  std::string text;
};
Result<PreparedSave> prepare_snippets_save(const std::vector<records::Snippet>& snippets);
Result<PreparedSave> prepare_templates_save(const std::vector<records::Template>& templates);
Result<PreparedSave> prepare_vocabulary_save(const records::Vocabulary& vocabulary);  // cleaned
Status write_prepared_save(App& app, const PreparedSave& save);

Result<std::filesystem::path> library_file_path(App& app, LibraryFile file);
Result<std::filesystem::path> vocabulary_path(App& app);

Result<std::vector<records::Snippet>> get_snippets(App& app);
Status save_snippets(App& app, const std::vector<records::Snippet>& snippets);
Result<std::vector<records::Template>> load_templates(App& app);
Status save_templates(App& app, const std::vector<records::Template>& templates);
Result<records::Vocabulary> get_vocabulary(App& app);                     // cleaned
Status save_vocabulary(App& app, const records::Vocabulary& vocabulary);  // writes it cleaned

std::vector<std::string> dedupe_words(const std::vector<std::string>& words);
std::vector<records::Correction> dedupe_corrections(const std::vector<records::Correction>& corrections);

}  // namespace brindlex
