/*
 * Loads and saves the three JSON library files, with one set of helpers for paths, size limits,
 * error texts and locks. A load takes the file's mutex, reads and checks the text, then parses it.
 * A save encodes and measures its content first and only then takes the edit lock and replaces the
 * file. Vocabulary also passes through the dedupe functions in both directions, so callers and the
 * disk see the same cleaned form.
 */
#include "app_core/library_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "app_core/atomic_file.h"
#include "common/case_index.h"
#include "common/unicode_text.h"
#include "platform/paths.h"

namespace brindlex {
namespace {

struct FileInfo {
  const char* file_name;
  const char* what;  // in the messages: "Could not read snippets: …"
};

FileInfo info(LibraryFile file) {
  switch (file) {
    case LibraryFile::snippets:
      return {"snippets.json", "snippets"};
    case LibraryFile::templates:
      return {"templates.json", "templates"};
    case LibraryFile::vocabulary:
      return {"vocabulary.json", "vocabulary"};
  }
  // Reached only by a value outside the enum; the switch names each enumerator.
  return {"snippets.json", "snippets"};
}

// Only builds the path; prepared_path is the variant that also creates the folder.
Result<std::filesystem::path> library_path(App& app, LibraryFile file) {
  if (app.services.paths == nullptr) return fail("Could not locate the app data directory: no path service");
  auto folder = app.services.paths->data_folder();
  if (!folder) return fail("Could not locate the app data directory: " + folder.error());
  return *folder / info(file).file_name;
}

// Path, folder part and folder creation: the steps loads and saves share.
Result<std::filesystem::path> prepared_path(App& app, LibraryFile file) {
  BRINDLEX_TRY(auto path, library_path(app, file));
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return fail("Could not determine the app data directory.");
  // Runs for loads as well, so even a first read of a missing library leaves the data folder in
  // place.
  auto created = ensure_private_folder(folder);
  if (!created) return fail("Could not create the app data directory: " + created.error());
  return path;
}

// The file's text; none when it does not exist.
Result<std::optional<std::string>> load_text(App& app, LibraryFile file) {
  BRINDLEX_TRY(auto path, prepared_path(app, file));
  const std::string prefix = std::string("Could not read ") + info(file).what + ": ";
  auto content = read_whole_file(path, kLibraryFileMaxBytes);
  if (!content) return fail(prefix + content.error());
  // Checked before parsing, so a wrongly encoded file fails with a read error. A missing file
  // skips the check and stays distinct from an empty one, whose empty text still goes to the JSON
  // reader.
  if (*content && !text::is_valid_utf8(**content)) return fail(prefix + "stream did not contain valid UTF-8");
  return std::move(*content);
}

Result<PreparedSave> prepare_save(LibraryFile file, Result<std::string> encoded) {
  if (!encoded) return fail(std::string("Could not encode ") + info(file).what + ": " + encoded.error());
  // Content of exactly the limit is accepted, as a load would accept it. The shift by 20 turns
  // bytes into whole MiB for the message.
  if (encoded->size() > kLibraryFileMaxBytes) {
    return fail(std::string("Could not save ") + info(file).what + ": the file would be larger than " +
                std::to_string(kLibraryFileMaxBytes >> 20) + " MiB");
  }
  return PreparedSave{file, std::move(*encoded)};
}

template <class T>
Result<T> read_with(LibraryFile file, const std::string& text, Result<T> (*reader)(std::string_view)) {
  auto value = reader(text);
  if (!value) return fail(std::string("Could not read ") + info(file).what + ": " + value.error());
  return std::move(*value);
}

// Words and corrections are deduplicated separately, so a word may also appear as a correction's
// `from`.
records::Vocabulary cleaned(const records::Vocabulary& vocabulary) {
  records::Vocabulary out;
  out.words = dedupe_words(vocabulary.words);
  out.corrections = dedupe_corrections(vocabulary.corrections);
  return out;
}

}  // namespace

std::recursive_mutex& library_file_mutex(LibraryFile file) {
  // Indexed by the enum's value, as is the array in held_flock: a fourth LibraryFile needs both
  // arrays enlarged, or the index runs past the end.
  static std::recursive_mutex mutexes[3];
  return mutexes[static_cast<int>(file)];
}

namespace {

// The flock of the outermost LibraryEditLock of each file; guarded by that file's mutex.
struct HeldFlock {
  int depth = 0;
  int fd = -1;
};

HeldFlock& held_flock(LibraryFile file) {
  static HeldFlock held[3];
  return held[static_cast<int>(file)];
}

// Returns a descriptor that holds the flock, or -1 when the folder, the open or the lock fails.
// The lock sits on a separate file because a save renames a new file over the library, and a lock
// on the replaced file would no longer exclude those who open the new one.
int open_locked(App& app, LibraryFile file) {
  auto path = prepared_path(app, file);
  if (!path) return -1;
  const std::filesystem::path lock_file =
      path->parent_path() / std::string(".").append(path->filename().string()).append(".lock");
  // A link in the lock file's place makes the open fail, and the descriptor is not inherited by
  // programs this process executes.
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  int locked;
  do {
    // Waits until other holders let go; a signal that interrupts the wait only restarts it.
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

LibraryEditLock::LibraryEditLock(App& app, LibraryFile file) : file_(file) {
  // The mutex comes first because it guards the depth and descriptor read below.
  library_file_mutex(file).lock();
  HeldFlock& held = held_flock(file);
  // A save inside with_library_file_lock raises the depth from 1 to 2 and opens nothing. A second
  // open would get its own flock, which would wait for the one this process already holds. If the
  // outermost open failed, nested holds do not try again.
  if (held.depth++ == 0) held.fd = open_locked(app, file);
}

LibraryEditLock::~LibraryEditLock() {
  HeldFlock& held = held_flock(file_);
  // The flock goes before the mutex, so the next thread here finds depth 0 and fd -1 and takes its
  // own.
  if (--held.depth == 0 && held.fd >= 0) {
    ::close(held.fd);  // releases the flock
    held.fd = -1;
  }
  library_file_mutex(file_).unlock();
}

std::string library_file_name(LibraryFile file) { return info(file).file_name; }

Result<std::filesystem::path> library_file_path(App& app, LibraryFile file) { return library_path(app, file); }

Result<std::filesystem::path> vocabulary_path(App& app) { return library_path(app, LibraryFile::vocabulary); }

Result<std::vector<records::Snippet>> get_snippets(App& app) {
  // The mutex is recursive, so this can be called while the same thread holds the LibraryEditLock.
  std::lock_guard lock(library_file_mutex(LibraryFile::snippets));
  BRINDLEX_TRY(auto text, load_text(app, LibraryFile::snippets));
  if (!text) return std::vector<records::Snippet>{};
  return read_with(LibraryFile::snippets, *text, &records::snippets_from_json);
}

Result<PreparedSave> prepare_snippets_save(const std::vector<records::Snippet>& snippets) {
  return prepare_save(LibraryFile::snippets, records::snippets_to_json(snippets, records::JsonForm::pretty));
}

Result<PreparedSave> prepare_templates_save(const std::vector<records::Template>& templates) {
  return prepare_save(LibraryFile::templates, records::templates_to_json(templates, records::JsonForm::pretty));
}

Result<PreparedSave> prepare_vocabulary_save(const records::Vocabulary& vocabulary) {
  return prepare_save(LibraryFile::vocabulary,
                      records::serialize_vocabulary(cleaned(vocabulary), records::JsonForm::pretty));
}

Status write_prepared_save(App& app, const PreparedSave& save) {
  // Nests inside a caller's hold on the same file. The lock covers only the write, so it does not
  // protect a load the caller made earlier without it.
  LibraryEditLock lock(app, save.file);
  BRINDLEX_TRY(auto path, prepared_path(app, save.file));
  auto written = write_file_atomically(path, save.text);
  if (!written) return fail(std::string("Could not save ") + info(save.file).what + ": " + written.error());
  return {};
}

Status save_snippets(App& app, const std::vector<records::Snippet>& snippets) {
  // An encoding or size error returns here, before any lock is taken or folder created.
  BRINDLEX_TRY(auto prepared, prepare_snippets_save(snippets));
  return write_prepared_save(app, prepared);
}

Result<std::vector<records::Template>> load_templates(App& app) {
  std::lock_guard lock(library_file_mutex(LibraryFile::templates));
  BRINDLEX_TRY(auto text, load_text(app, LibraryFile::templates));
  if (!text) return std::vector<records::Template>{};
  return read_with(LibraryFile::templates, *text, &records::templates_from_json);
}

Status save_templates(App& app, const std::vector<records::Template>& templates) {
  BRINDLEX_TRY(auto prepared, prepare_templates_save(templates));
  return write_prepared_save(app, prepared);
}

Result<records::Vocabulary> get_vocabulary(App& app) {
  std::lock_guard lock(library_file_mutex(LibraryFile::vocabulary));
  BRINDLEX_TRY(auto text, load_text(app, LibraryFile::vocabulary));
  if (!text) return records::Vocabulary{};
  BRINDLEX_TRY(auto vocabulary, read_with(LibraryFile::vocabulary, *text, &records::vocabulary_from_json));
  // Cleaned again after reading, so duplicates or blank entries in a file written by other means
  // do not reach callers.
  return cleaned(vocabulary);
}

Status save_vocabulary(App& app, const records::Vocabulary& vocabulary) {
  BRINDLEX_TRY(auto prepared, prepare_vocabulary_save(vocabulary));
  return write_prepared_save(app, prepared);
}

std::vector<std::string> dedupe_words(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  kept.reserve(words.size());
  text::CaseIndex seen(words.size());
  for (const std::string& word : words) {
    const std::string_view trimmed = text::trim(word);
    if (trimmed.empty()) continue;
    // The first spelling wins and order is kept: "alpha", " alpha ", "", "beta" gives "alpha",
    // "beta".
    if (seen.find_or_add(trimmed, kept.size()).second) kept.emplace_back(trimmed);
  }
  return kept;
}

std::vector<records::Correction> dedupe_corrections(const std::vector<records::Correction>& corrections) {
  std::vector<records::Correction> kept;
  kept.reserve(corrections.size());
  text::CaseIndex seen(corrections.size());
  for (const records::Correction& correction : corrections) {
    const std::string_view from = text::trim(correction.from);
    const std::string_view to = text::trim(correction.to);
    if (from.empty() || to.empty()) continue;
    // kept.size() is the slot a new entry is about to take, so the index and the vector must grow
    // together; for a repeat, position is the slot stored earlier. With teh→the, adn→and, teh→then
    // the third overwrites slot 0, giving teh→then, adn→and.
    const auto [position, added] = seen.find_or_add(from, kept.size());
    if (added) {
      kept.push_back({std::string(from), std::string(to)});
    } else {
      // A repeated `from` keeps its first place and takes the latest spelling and replacement.
      kept[position] = {std::string(from), std::string(to)};
    }
  }
  return kept;
}

}  // namespace brindlex
