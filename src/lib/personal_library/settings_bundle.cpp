/*
 * Gathers the templates, snippets, vocabulary and mode choices into one JSON text, moves it out
 * through a dated file or the clipboard, and takes it back from the clipboard. Export and copy
 * both start from build_settings_bundle and so share its size limit. Paste has two halves, reading
 * the clipboard and judging its text, so a caller can run the second on another thread; the merge
 * itself is left to import_settings. Where the clipboard is read or the file manager is asked, the
 * answer comes through a done callback.
 */
#include "personal_library/settings_bundle.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "app_core/atomic_file.h"
#include "app_core/library_files.h"
#include "app_core/setting_keys.h"
#include "app_core/settings_store.h"
#include "common/unicode_text.h"
#include "personal_library/entry_rules.h"
#include "personal_library/settings_import.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/file_reveal.h"
#include "platform/paths.h"

namespace brindlex::personal_library {
namespace {

constexpr std::string_view kExportPrefix = "Brindlex-Settings";
constexpr std::string_view kExportSuffix = ".json";

// The service clock wins when there is one, so the date in the export's name follows it.
std::chrono::system_clock::time_point now(App& app) {
  return app.services.clock ? app.services.clock->system_now() : std::chrono::system_clock::now();
}

// Whatever kept the folder from being found, the reply names it only as an unknown path.
Result<std::filesystem::path> downloads_folder(App& app) {
  constexpr std::string_view kNoDownloads = "Could not locate the Downloads folder: unknown path";
  if (!app.services.paths) return fail(std::string(kNoDownloads));
  auto folder = app.services.paths->downloads_folder();
  if (!folder || folder->empty()) return fail(std::string(kNoDownloads));
  return *folder;
}

// Holds for 0 to 99 only: 7 gives "07", but 100 would give ':' as its first character.
std::string two_digits(unsigned value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

}  // namespace

Result<records::SettingsBundle> collect_settings_bundle(App& app) {
  records::SettingsBundle bundle;
  bundle.brindlex_settings_version = records::SETTINGS_BUNDLE_VERSION;
  // A list that can't be loaded ends the collection here, so a bundle with a list missing is not
  // mistaken for a full one.
  BRINDLEX_TRY(bundle.templates, load_templates(app));
  BRINDLEX_TRY(bundle.snippets, get_snippets(app));
  BRINDLEX_TRY(bundle.vocabulary, get_vocabulary(app));
  // Unlike the lists, a cleanup mode that is unset or can't be read does not fail the bundle; the
  // field is just not filled in.
  if (auto mode = get_setting(app, setting_keys::cleanup_mode); mode && mode->has_value()) bundle.cleanup_mode = **mode;
  bundle.provider = std::string(provider_text(get_provider(app)));
  // These words must stay among those keep_valid_groq_engine accepts, or an import would drop the
  // choice.
  bundle.groq_engine = groq_stt_model(app) == kGroqModelFastest ? "fastest" : "accurate";
  BRINDLEX_TRY(bundle.active_template, read_active_template(app));
  return bundle;
}

// The limit is checked on the final pretty text, indentation included, and a text of exactly
// kImportMaxBytes still passes, as it does in import_settings.
Result<std::string> build_settings_bundle(App& app) {
  BRINDLEX_TRY(auto bundle, collect_settings_bundle(app));
  auto text = records::settings_bundle_to_json(bundle, records::JsonForm::pretty);
  if (!text) return fail("Could not encode the settings: " + text.error());
  // Nothing is handed out that the import would refuse to read back.
  if (text->size() > kImportMaxBytes)
    return fail("Your settings come to more than " + std::to_string(kImportMaxBytes >> 20) +
                " MiB, more than an import reads back: remove large templates or snippets first.");
  return *text;
}

std::string export_file_name(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // The cast cuts toward zero, so a time less than one millisecond before 1970 still counts as 0
  // and gets a dated name.
  const auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count();
  if (millis < 0) return std::string(kExportPrefix) + "-export" + std::string(kExportSuffix);
  // Integer division drops the time of day: 90,000,000 ms / 86,400,000 is day 1, which gives
  // 1970-01-02.
  const year_month_day date{sys_days{days{millis / 86'400'000}}};
  std::string year = std::to_string(static_cast<int>(date.year()));
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return std::string(kExportPrefix) + "-" + year + "-" + two_digits(static_cast<unsigned>(date.month())) + "-" +
         two_digits(static_cast<unsigned>(date.day())) + std::string(kExportSuffix);
}

bool is_settings_export_name(std::string_view name) {
  // The bytes are made valid UTF-8 before the case-sensitive comparison. What stands between
  // prefix and suffix is free, so a renamed copy such as "Brindlex-Settings-old (1).json" counts
  // too.
  const std::string text = text::make_valid_utf8(name);
  return text.starts_with(kExportPrefix) && text.ends_with(kExportSuffix);
}

std::optional<std::filesystem::path> newest_settings_export(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::optional<std::filesystem::path> pick;
  std::filesystem::file_time_type pick_time{};
  // Stepping with an error code keeps a listing failure from throwing; the search then ends with
  // the best candidate so far.
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto& entry = *it;
    if (!is_settings_export_name(entry.path().filename().string())) continue;
    std::error_code time_error;
    const auto written = entry.last_write_time(time_error);
    // An entry whose time can't be read is passed over without ending the search.
    if (time_error) continue;
    // The first candidate is taken through !pick, not by its time: pick_time starts at the file
    // clock's epoch, which on some platforms lies later than real file times.
    if (!pick || written > pick_time) {
      pick = entry.path();
      pick_time = written;
    }
  }
  return pick;
}

Result<std::string> export_settings(App& app) {
  BRINDLEX_TRY(auto text, build_settings_bundle(app));
  const std::string name = export_file_name(now(app));
  BRINDLEX_TRY(auto folder, downloads_folder(app));
  // The folder is not created: a missing Downloads folder is the user's to make.
  std::error_code error;
  // The error code is not looked at: a missing folder, one that can't be examined and a plain file
  // of that name all get the same "no such file" reason.
  if (!std::filesystem::is_directory(folder, error))
    return fail("Could not save the settings file: " + std::string(std::strerror(ENOENT)));
  // Two exports on the same UTC day resolve to the same path.
  const std::filesystem::path file = folder / name;
  if (auto written = write_file_atomically(file, text); !written)
    return fail("Could not save the settings file: " + written.error());
  return file.string();
}

void show_settings_file(App& app, std::function<void(Status)> done) {
  auto folder = downloads_folder(app);
  if (!folder) return done(fail(folder.error()));
  auto pick = newest_settings_export(*folder);
  if (!pick) return done(fail("Export your settings first, then this will show you the file."));
  if (!app.services.file_reveal) return done(fail("Could not open the folder: no file manager is available"));
  // done is moved only here, after the early exits that call it themselves, so it is still intact
  // for each of them.
  app.services.file_reveal->reveal(*pick, [done = std::move(done)](Status shown) {
    if (!shown) return done(fail("Could not open the folder: " + shown.error()));
    done({});
  });
}

Result<std::string> copy_settings(App& app) {
  BRINDLEX_TRY(auto text, build_settings_bundle(app));
  return copy_settings_text(app, text);
}

Result<std::string> copy_settings_text(App& app, const std::string& text) {
  if (!app.services.clipboard) return fail("Could not copy your settings: no clipboard is available");
  if (auto copied = app.services.clipboard->set_text(text); !copied)
    return fail("Could not copy your settings: " + copied.error());
  return std::string(kSettingsCopiedReply);
}

Result<std::string> paste_clipboard_text(App& app, const Result<std::optional<std::string>>& clipboard) {
  // A failed read and an empty clipboard get the same reply; the read's own error is dropped.
  if (!clipboard || !clipboard->has_value())
    return fail("There is nothing copied to paste. Copy your settings on the other computer first.");
  const std::string& content = **clipboard;
  const std::string_view rest = text::trim(content);  // only the leading part matters here
  // A cheap look at the first character, so that ordinary copied text gets advice about copying
  // again instead of the import's message about a bad file. A text that passes may still fail to
  // parse.
  if (rest.empty() || rest.front() != '{')
    return fail("What you copied does not look like Brindlex settings. Copy them again on the other computer.");
  return import_settings(app, content);
}

void read_pasted_settings(App& app, std::function<void(Result<std::optional<std::string>>)> done) {
  if (!app.services.clipboard) return done(fail("no clipboard is available"));
  app.services.clipboard->read_text(std::move(done));
}

void paste_settings(App& app, std::function<void(Result<std::string>)> done) {
  // The import runs inside the clipboard's callback here, and app is held by reference, so it must
  // outlive the read.
  read_pasted_settings(app, [&app, done = std::move(done)](Result<std::optional<std::string>> clipboard) {
    // This runs from the clipboard's callback: nothing may be thrown back into it.
    auto reply = [&]() -> Result<std::string> {
      try {
        return paste_clipboard_text(app, clipboard);
      } catch (const std::exception& error) {
        return fail(error.what());
      }
    }();
    // Called outside the try block, so an exception from done itself can't lead to a second
    // answer.
    done(std::move(reply));
  });
}

}  // namespace brindlex::personal_library
