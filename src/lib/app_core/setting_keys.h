#pragma once
// The setting keys and the typed readers over the settings store. The readers trim the stored
// text and compare it with A to Z folded; unknown, missing or unreadable values fall back to
// fixed defaults (only the active-template readers pass a store failure on).
#include <optional>
#include <string>
#include <string_view>

#include "app_core/app.h"
#include "common/result.h"

namespace brindlex {

namespace setting_keys {
inline constexpr std::string_view active_provider = "active_provider";
inline constexpr std::string_view cleanup_mode = "cleanup_mode";
inline constexpr std::string_view groq_stt_mode = "groq_stt_mode";
inline constexpr std::string_view active_template = "active_template";
inline constexpr std::string_view show_latest_result = "show_latest_result";
inline constexpr std::string_view windows_hotkey_spec = "windows_hotkey_spec";
inline constexpr std::string_view openai_api_key = "openai_api_key";
inline constexpr std::string_view groq_api_key = "groq_api_key";
}  // namespace setting_keys

enum class Provider { openai, groq };

// "openai" or "groq".
std::string_view provider_text(Provider provider);

inline constexpr std::string_view kCleanupExact = "exact";
inline constexpr std::string_view kCleanupPolished = "polished";
inline constexpr std::string_view kCleanupProfessional = "professional";
inline constexpr std::string_view kGroqModelFastest = "whisper-large-v3-turbo";
inline constexpr std::string_view kGroqModelAccurate = "whisper-large-v3";

// Trimmed text equals the word with the letters A to Z compared without case (others exactly).
bool matches_word_ascii_ci(std::string_view text, std::string_view word);

Provider get_provider(App& app);                                    // never fails; Groq by default
bool is_groq(std::string_view text);                                // trimmed, A–Z folded == "groq"
std::string get_cleanup_mode(App& app);                             // "exact" | "polished" | "professional"
Result<std::optional<std::string>> read_active_template(App& app);  // trimmed name or none
Result<std::string> get_active_template(App& app);                  // name or ""
std::string groq_stt_model(App& app);                               // kGroqModelFastest | kGroqModelAccurate
bool get_result_display(App& app);                                  // false only for "off"

}  // namespace brindlex
