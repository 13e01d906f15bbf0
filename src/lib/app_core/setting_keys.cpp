/*
 * Turns the text kept in the settings store into typed choices that callers can use directly. The
 * readers with a fixed default go through stored_or_none, which makes a failed read look like a
 * missing value, and then match the text with matches_word_ascii_ci. The active template is read
 * straight from get_setting instead, so its callers can tell a failed read from no choice.
 */
#include "app_core/setting_keys.h"

#include "app_core/settings_store.h"
#include "common/unicode_text.h"

namespace brindlex {
namespace {

// The stored value, or none on no value and on a store failure.
std::optional<std::string> stored_or_none(App& app, std::string_view key) {
  auto value = get_setting(app, key);
  // Only the outer failure is tested; a successful read may still carry none, which passes
  // through.
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::string_view provider_text(Provider provider) { return provider == Provider::groq ? "groq" : "openai"; }

bool matches_word_ascii_ci(std::string_view text, std::string_view word) {
  return text::ascii_lower(text::trim(text)) == text::ascii_lower(word);
}

Provider get_provider(App& app) {
  auto value = stored_or_none(app, setting_keys::active_provider);
  if (!value) return Provider::groq;
  // Text other than "groq", a misspelling included, selects openai; groq is the default only when
  // nothing could be read.
  return is_groq(*value) ? Provider::groq : Provider::openai;
}

bool is_groq(std::string_view text) { return matches_word_ascii_ci(text, "groq"); }

std::string get_cleanup_mode(App& app) {
  auto value = stored_or_none(app, setting_keys::cleanup_mode);
  if (value) {
    // The constant is returned, not the stored text, so " Polished " comes back as "polished".
    if (matches_word_ascii_ci(*value, kCleanupPolished)) return std::string(kCleanupPolished);
    if (matches_word_ascii_ci(*value, kCleanupProfessional)) return std::string(kCleanupProfessional);
  }
  return std::string(kCleanupExact);
}

Result<std::optional<std::string>> read_active_template(App& app) {
  BRINDLEX_TRY(auto value, get_setting(app, setting_keys::active_template));
  if (!value) return std::optional<std::string>{};
  std::string_view name = text::trim(*value);
  if (name.empty()) return std::optional<std::string>{};
  // The view points into value, so the name is copied out before value goes away.
  return std::optional<std::string>(std::string(name));
}

Result<std::string> get_active_template(App& app) {
  BRINDLEX_TRY(auto name, read_active_template(app));
  return name.value_or(std::string());
}

std::string groq_stt_model(App& app) {
  auto value = stored_or_none(app, setting_keys::groq_stt_mode);
  if (value && matches_word_ascii_ci(*value, "fastest")) return std::string(kGroqModelFastest);
  return std::string(kGroqModelAccurate);
}

bool get_result_display(App& app) {
  auto value = stored_or_none(app, setting_keys::show_latest_result);
  return !(value && matches_word_ascii_ci(*value, "off"));
}

}  // namespace brindlex
