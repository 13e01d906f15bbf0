#pragma once
// The settings bundle (templates, snippets, vocabulary and the four mode choices as one pretty
// JSON text) and the Backup panel's commands that move it: export to a dated file in the
// Downloads folder, show the newest export in the file manager, copy to and paste from the
// clipboard.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app_core/app.h"
#include "common/result.h"
#include "records/records.h"

namespace brindlex::personal_library {

inline constexpr std::string_view kSettingsCopiedReply =
    "Settings copied. Paste them into an email or message to yourself, then press \"Paste settings\" on the "
    "other computer.";

// The bundle record as the stored data gives it, or the first loader's / the store's message.
Result<records::SettingsBundle> collect_settings_bundle(App& app);
// The bundle's pretty JSON text.
Result<std::string> build_settings_bundle(App& app);

// "Brindlex-Settings-YYYY-MM-DD.json" for the UTC date of `now`, "Brindlex-Settings-export.json"
// when the clock stands before 1970.
std::string export_file_name(std::chrono::system_clock::time_point now);

// Whether a Downloads entry's name marks a settings export ("Brindlex-Settings…" + ".json").
bool is_settings_export_name(std::string_view name);
// The candidate with the latest last-write time (first listed wins a tie); none without any.
std::optional<std::filesystem::path> newest_settings_export(const std::filesystem::path& folder);

// Commands (main thread).
Result<std::string> export_settings(App& app);  // the written file's full path
void show_settings_file(App& app, std::function<void(Status)> done);
Result<std::string> copy_settings(App& app);
// The clipboard half of copy_settings (main thread), for a bundle built elsewhere.
Result<std::string> copy_settings_text(App& app, const std::string& text);
void paste_settings(App& app, std::function<void(Result<std::string>)> done);
// The clipboard half of paste_settings: its text, on the main thread (a failure without one).
void read_pasted_settings(App& app, std::function<void(Result<std::optional<std::string>>)> done);
// The paste's decision once the clipboard answered: the import's reply or the paste's message.
Result<std::string> paste_clipboard_text(App& app, const Result<std::optional<std::string>>& clipboard);

}  // namespace brindlex::personal_library
