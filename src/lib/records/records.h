#pragma once
// The personal records (snippets, templates, vocabulary, the settings bundle, the template
// library catalog and the command reply records) and their JSON forms.
//
// Two written forms: pretty (two-space indent, no final line break; data files and the settings
// bundle) and compact (no whitespace; command replies). Keys are written in field order.
//
// The readers are strict: one JSON value, keys compared byte for byte, a repeated known key
// fails, unknown keys are skipped, a record may also be given as an array of its values in
// field order, nesting deeper than 127 levels fails, a byte-order mark is not skipped. A failure
// is one message of the form "<reason> at line L column C", e.g.
// "missing field `expansion` at line 1 column 17".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace brindlex::records {

struct Snippet {
  std::string trigger;
  std::string expansion;
  bool operator==(const Snippet&) const = default;
};

struct Template {
  std::string name;
  std::string body;
  bool operator==(const Template&) const = default;
};

struct Correction {
  std::string from;
  std::string to;
  bool operator==(const Correction&) const = default;
};

struct Vocabulary {
  std::vector<std::string> words;
  std::vector<Correction> corrections;
  bool operator==(const Vocabulary&) const = default;
};

inline constexpr std::uint32_t SETTINGS_BUNDLE_VERSION = 1;

struct SettingsBundle {
  std::uint32_t brindlex_settings_version = 0;
  std::vector<Template> templates;
  std::vector<Snippet> snippets;
  Vocabulary vocabulary;
  std::optional<std::string> cleanup_mode;
  std::optional<std::string> provider;
  std::optional<std::string> groq_engine;
  std::optional<std::string> active_template;
  bool operator==(const SettingsBundle&) const = default;
};

struct LibraryTemplateRef {
  std::string name;
  std::string file;
  bool operator==(const LibraryTemplateRef&) const = default;
};

struct LibraryPack {
  std::string title;
  std::string blurb;
  std::vector<LibraryTemplateRef> templates;
  bool operator==(const LibraryPack&) const = default;
};

struct LibraryCatalog {
  std::vector<LibraryPack> packs;
  bool operator==(const LibraryCatalog&) const = default;
};

// Reply records (written only, compact form).
struct AddVocabWordsResult {
  std::uint64_t added = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t skipped = 0;
  std::uint64_t saved_total = 0;
  std::uint64_t heard_total = 0;
  bool operator==(const AddVocabWordsResult&) const = default;
};

struct VocabularyReach {
  std::uint64_t saved = 0;
  std::uint64_t heard = 0;
  std::string provider;  // "openai" or "groq"
  bool operator==(const VocabularyReach&) const = default;
};

struct ApiHealth {
  std::optional<std::string> summary;
  std::optional<std::string> banner;
  bool operator==(const ApiHealth&) const = default;
};

struct ApiKeyStatus {
  std::string active;  // "openai" or "groq"
  bool openai_set = false;
  bool groq_set = false;
  std::optional<std::string> openai_masked;
  std::optional<std::string> groq_masked;
  bool operator==(const ApiKeyStatus&) const = default;
};

// The parts of the providers' replies that are read (speech-to-text and chat completion).
struct WhisperResponse {
  std::string text;
  bool operator==(const WhisperResponse&) const = default;
};

struct ChatMessage {
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};

struct ChatChoice {
  ChatMessage message;
  std::optional<std::string> finish_reason;  // "stop", "length", "content_filter", …; null while unfinished
  bool operator==(const ChatChoice&) const = default;
};

struct ChatResponse {
  std::vector<ChatChoice> choices;
  bool operator==(const ChatResponse&) const = default;
};

// ---- Readers: the whole JSON text in, the record or the reader's message out. ----
Result<std::vector<Snippet>> snippets_from_json(std::string_view text);
Result<std::vector<Template>> templates_from_json(std::string_view text);
Result<Vocabulary> vocabulary_from_json(std::string_view text);
Result<SettingsBundle> settings_bundle_from_json(std::string_view text);
// Raw bytes of a response body: a string that is not valid UTF-8 fails the read.
Result<LibraryCatalog> library_catalog_from_json(std::span<const std::uint8_t> bytes);
Result<LibraryCatalog> library_catalog_from_json(std::string_view bytes);
// Reply bodies (raw bytes): a string that is not valid UTF-8 fails the read.
Result<WhisperResponse> whisper_response_from_json(std::string_view body);
Result<ChatResponse> chat_response_from_json(std::string_view body);

// ---- JSON values in field order (for command replies and for embedding). ----
// Texts that are not valid UTF-8 are written with U+FFFD in place of the bad bytes.
nlohmann::ordered_json to_json_value(const Snippet& value);
nlohmann::ordered_json to_json_value(const Template& value);
nlohmann::ordered_json to_json_value(const Correction& value);
nlohmann::ordered_json to_json_value(const Vocabulary& value);
nlohmann::ordered_json to_json_value(const SettingsBundle& value);
nlohmann::ordered_json to_json_value(const LibraryTemplateRef& value);
nlohmann::ordered_json to_json_value(const LibraryPack& value);
nlohmann::ordered_json to_json_value(const LibraryCatalog& value);
nlohmann::ordered_json to_json_value(const AddVocabWordsResult& value);
nlohmann::ordered_json to_json_value(const VocabularyReach& value);
nlohmann::ordered_json to_json_value(const ApiHealth& value);
nlohmann::ordered_json to_json_value(const ApiKeyStatus& value);
nlohmann::ordered_json to_json_value(const std::vector<Snippet>& value);
nlohmann::ordered_json to_json_value(const std::vector<Template>& value);
nlohmann::ordered_json to_json_value(const std::vector<LibraryPack>& value);

enum class JsonForm { pretty, compact };

// Writes a JSON value in the pretty or compact form. Never throws: invalid UTF-8 is replaced.
// The Result carries the writer's message should the writer ever fail.
Result<std::string> write_json(const nlohmann::ordered_json& value, JsonForm form);

// Writers of the records (pretty for files and the bundle, compact for replies).
Result<std::string> snippets_to_json(const std::vector<Snippet>& value, JsonForm form = JsonForm::pretty);
Result<std::string> templates_to_json(const std::vector<Template>& value, JsonForm form = JsonForm::pretty);
Result<std::string> serialize_vocabulary(const Vocabulary& value, JsonForm form = JsonForm::pretty);
Result<std::string> settings_bundle_to_json(const SettingsBundle& value, JsonForm form = JsonForm::pretty);
Result<std::string> library_packs_to_json(const std::vector<LibraryPack>& value, JsonForm form = JsonForm::compact);

}  // namespace brindlex::records
