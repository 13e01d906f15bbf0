/*
 * Turns JSON text into typed records and records back into JSON text. On the way in,
 * json_reader::parse builds a tree of nodes, and a reader for each record type lists its fields
 * for read_record; the readers nest as the records do. The first error ends the read and carries
 * its offset up unchanged, until read_whole turns it into a message with a position. On the way
 * out, the to_json_value overloads build ordered values and write_json makes the text.
 */
#include "records/records.h"

#include <functional>

#include "records/strict_json.h"

namespace brindlex::records {
namespace {

using json_reader::Failure;
using json_reader::Node;
using Kind = Node::Kind;

// Inside the readers an error is a Failure with an offset. The public functions return a Result
// instead, whose error is the finished message.
template <class T>
using Read = std::expected<T, Failure>;
using ReadStatus = std::expected<void, Failure>;

std::unexpected<Failure> failure(std::string message, std::size_t offset) {
  return std::unexpected(Failure{std::move(message), offset});
}

// Where a type error about this value is reported.
std::size_t place_of(const Node& node) {
  // An array or object is reported where it opens, since its end can lie far from the mistake; any
  // other value is reported where it ends.
  return node.kind == Kind::array || node.kind == Kind::object ? node.start : node.end;
}

Read<std::string> read_text(const Node& node) {
  if (node.kind != Kind::string) {
    return failure("invalid type: " + json_reader::found(node) + ", expected a string", place_of(node));
  }
  return node.text;
}

// A null is read as no value. Anything else has to be a string, so a number fails instead of
// counting as absent.
Read<std::optional<std::string>> read_optional_text(const Node& node) {
  if (node.kind == Kind::null) return std::optional<std::string>{};
  auto text = read_text(node);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// A number arrives as one of two kinds, unsigned or signed, and each is tested against the range
// before the cast, which would otherwise drop the high bits: 4294967296 would become 0. The
// largest value taken is 4294967295.
Read<std::uint32_t> read_u32(const Node& node) {
  switch (node.kind) {
    case Kind::unsigned_integer:
      if (node.unsigned_integer > 0xFFFFFFFFull) {
        return failure("invalid value: integer `" + std::to_string(node.unsigned_integer) + "`, expected u32",
                       node.end);
      }
      return static_cast<std::uint32_t>(node.unsigned_integer);
    case Kind::integer:
      // The lower bound is needed as well: without it, -1 would be cast to 4294967295.
      if (node.integer >= 0 && node.integer <= 0xFFFFFFFFll) return static_cast<std::uint32_t>(node.integer);
      return failure("invalid value: integer `" + std::to_string(node.integer) + "`, expected u32", node.end);
    default:
      return failure("invalid type: " + json_reader::found(node) + ", expected u32", place_of(node));
  }
}

template <class T>
Read<std::vector<T>> read_list(const Node& node, const std::function<Read<T>(const Node&)>& read_item) {
  if (node.kind != Kind::array) {
    return failure("invalid type: " + json_reader::found(node) + ", expected a sequence", place_of(node));
  }
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const Node& item : node.items) {
    auto value = read_item(item);
    // One bad item fails the whole list, and the items read before it are dropped with `out`.
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
  return out;
}

// One field of a record: its key, whether reading fails without it, and how its value is read.
struct Field {
  // A view, so the text of the key has to outlive the Field; the readers below pass string
  // literals.
  std::string_view key;
  // Applies to the object form only. The array form is checked by its length, against
  // least_positional.
  bool required;
  std::function<ReadStatus(const Node&)> read;
};

// Wraps a reader so that its value lands in `target`. The target is held by reference, so the
// function may be called only while the record being filled is alive; the readers below keep to
// this by running read_record before they return their local record. A failed read leaves the
// target as it was.
template <class T>
std::function<ReadStatus(const Node&)> into(T& target, Read<T> (*reader)(const Node&)) {
  return [&target, reader](const Node& node) -> ReadStatus {
    auto value = reader(node);
    if (!value) return std::unexpected(value.error());
    target = std::move(*value);
    return {};
  };
}

// Takes the reader of a single item and applies it through read_list. The target is replaced as a
// whole, and only after every item was read.
template <class T>
std::function<ReadStatus(const Node&)> into_list(std::vector<T>& target, Read<T> (*reader)(const Node&)) {
  return [&target, reader](const Node& node) -> ReadStatus {
    auto value = read_list<T>(node, reader);
    if (!value) return std::unexpected(value.error());
    target = std::move(*value);
    return {};
  };
}

// Reads a record from an object (keys in any order, unknown keys skipped, repeated keys and
// missing required keys refused) or from an array of its values in field order.
ReadStatus read_record(const Node& node, std::string_view name, const std::vector<Field>& fields,
                       std::size_t least_positional) {
  if (node.kind == Kind::object) {
    std::vector<bool> seen(fields.size(), false);
    for (std::size_t m = 0; m < node.items.size(); ++m) {
      const std::string& key = node.keys[m];
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].key != key) continue;
        // Refused before the second value is read, so a later value can't quietly replace an
        // earlier one.
        if (seen[f]) return failure("duplicate field `" + key + "`", node.key_ends[m]);
        seen[f] = true;
        auto read = fields[f].read(node.items[m]);
        if (!read) return read;
        break;
      }
    }
    // Runs after all the keys, so a bad value is reported ahead of a missing field: a Template
    // read from {"name": 5} fails for the number and not for the absent body.
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].required && !seen[f]) {
        return failure("missing field `" + std::string(fields[f].key) + "`", node.end);
      }
    }
    return {};
  }
  if (node.kind == Kind::array) {
    // The position alone picks the field here. For a Template, ["a", "b"] gives the name "a" and
    // the body "b", a third item is refused as trailing, and ["a"] fails the length check below.
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      if (i >= fields.size()) return failure("trailing characters", node.items[i].start);
      auto read = fields[i].read(node.items[i]);
      if (!read) return read;
    }
    if (node.items.size() < least_positional) {
      // The message names the full number of fields and not the least accepted: an empty array
      // read as a SettingsBundle is told of 8 elements, although one is enough.
      const std::size_t k = fields.size();
      return failure("invalid length " + std::to_string(node.items.size()) + ", expected struct " + std::string(name) +
                         " with " + std::to_string(k) + (k == 1 ? " element" : " elements"),
                     node.end);
    }
    return {};
  }
  return failure("invalid type: " + json_reader::found(node) + ", expected struct " + std::string(name),
                 place_of(node));
}

Read<Snippet> read_snippet(const Node& node) {
  Snippet s;
  // The order of the fields matters for the array form. Swapping two of them would still read
  // objects correctly but would exchange the values read from an array.
  auto ok = read_record(
      node, "Snippet",
      {{"trigger", true, into(s.trigger, &read_text)}, {"expansion", true, into(s.expansion, &read_text)}}, 2);
  if (!ok) return std::unexpected(ok.error());
  return s;
}

Read<Template> read_template(const Node& node) {
  Template t;
  auto ok = read_record(node, "Template",
                        {{"name", true, into(t.name, &read_text)}, {"body", true, into(t.body, &read_text)}}, 2);
  if (!ok) return std::unexpected(ok.error());
  return t;
}

Read<Correction> read_correction(const Node& node) {
  Correction c;
  auto ok = read_record(node, "Correction",
                        {{"from", true, into(c.from, &read_text)}, {"to", true, into(c.to, &read_text)}}, 2);
  if (!ok) return std::unexpected(ok.error());
  return c;
}

Read<Vocabulary> read_vocabulary(const Node& node) {
  Vocabulary v;
  auto ok = read_record(node, "Vocabulary",
                        {{"words", true, into_list(v.words, &read_text)},
                         {"corrections", true, into_list(v.corrections, &read_correction)}},
                        2);
  if (!ok) return std::unexpected(ok.error());
  return v;
}

Read<SettingsBundle> read_bundle(const Node& node) {
  SettingsBundle b;
  // Only the version is required, so a bundle may leave out any other part, and that field keeps
  // its starting value. A vocabulary that is present has to be complete, with both its words and
  // its corrections. The shortest array form holds the version alone, as in [1].
  auto ok = read_record(node, "SettingsBundle",
                        {{"brindlex_settings_version", true, into(b.brindlex_settings_version, &read_u32)},
                         {"templates", false, into_list(b.templates, &read_template)},
                         {"snippets", false, into_list(b.snippets, &read_snippet)},
                         {"vocabulary", false, into(b.vocabulary, &read_vocabulary)},
                         {"cleanup_mode", false, into(b.cleanup_mode, &read_optional_text)},
                         {"provider", false, into(b.provider, &read_optional_text)},
                         {"groq_engine", false, into(b.groq_engine, &read_optional_text)},
                         {"active_template", false, into(b.active_template, &read_optional_text)}},
                        1);
  if (!ok) return std::unexpected(ok.error());
  return b;
}

Read<LibraryTemplateRef> read_template_ref(const Node& node) {
  LibraryTemplateRef r;
  auto ok = read_record(node, "LibraryTemplateRef",
                        {{"name", true, into(r.name, &read_text)}, {"file", true, into(r.file, &read_text)}}, 2);
  if (!ok) return std::unexpected(ok.error());
  return r;
}

Read<LibraryPack> read_pack(const Node& node) {
  LibraryPack p;
  auto ok = read_record(node, "LibraryPack",
                        {{"title", true, into(p.title, &read_text)},
                         {"blurb", true, into(p.blurb, &read_text)},
                         {"templates", true, into_list(p.templates, &read_template_ref)}},
                        3);
  if (!ok) return std::unexpected(ok.error());
  return p;
}

Read<LibraryCatalog> read_catalog(const Node& node) {
  LibraryCatalog c;
  // One bad reference in one pack fails the whole catalog, because read_list and read_record both
  // stop at their first error.
  auto ok = read_record(node, "LibraryCatalog", {{"packs", true, into_list(c.packs, &read_pack)}}, 1);
  if (!ok) return std::unexpected(ok.error());
  return c;
}

Read<WhisperResponse> read_whisper(const Node& node) {
  WhisperResponse w;
  auto ok = read_record(node, "WhisperResponse", {{"text", true, into(w.text, &read_text)}}, 1);
  if (!ok) return std::unexpected(ok.error());
  return w;
}

Read<ChatMessage> read_chat_message(const Node& node) {
  ChatMessage m;
  // A null content is an error here, whereas the finish_reason of a choice may be null or absent.
  auto ok = read_record(node, "ChatMessage", {{"content", true, into(m.content, &read_text)}}, 1);
  if (!ok) return std::unexpected(ok.error());
  return m;
}

Read<ChatChoice> read_chat_choice(const Node& node) {
  ChatChoice c;
  auto ok = read_record(node, "ChatChoice",
                        {{"message", true, into(c.message, &read_chat_message)},
                         {"finish_reason", false, into(c.finish_reason, &read_optional_text)}},
                        1);
  if (!ok) return std::unexpected(ok.error());
  return c;
}

Read<ChatResponse> read_chat_response(const Node& node) {
  ChatResponse r;
  // An empty `choices` array is read without error, so a caller has to check for it before taking
  // the first choice.
  auto ok = read_record(node, "ChatResponse", {{"choices", true, into_list(r.choices, &read_chat_choice)}}, 1);
  if (!ok) return std::unexpected(ok.error());
  return r;
}

// Parses the text and reads the top-level value; the message carries the position.
template <class T>
Result<T> read_whole(std::string_view text, const std::function<Read<T>(const Node&)>& reader) {
  // Two stages can fail: the text is not JSON, or it is JSON of the wrong shape. Both offsets
  // refer to the same text, which is why with_position is given it each time.
  auto tree = json_reader::parse(text);
  if (!tree) return fail(json_reader::with_position(text, tree.error()));
  auto value = reader(*tree);
  if (!value) return fail(json_reader::with_position(text, value.error()));
  return std::move(*value);
}

// Lets callers pass a plain reader function and have T deduced from it; T can't be deduced from a
// function pointer for the std::function that read_list takes.
template <class T>
Read<std::vector<T>> top_list(const Node& node, Read<T> (*reader)(const Node&)) {
  return read_list<T>(node, reader);
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  // An absent value is written as null and not left out, so its key appears in the output either
  // way.
  if (!value) return nullptr;
  return *value;
}

template <class T>
nlohmann::ordered_json list_value(const std::vector<T>& values) {
  // Starts as an explicit array, because a default value would be null and an empty list would
  // then be written as null instead of [].
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& value : values) out.push_back(to_json_value(value));
  return out;
}

}  // namespace

Result<std::vector<Snippet>> snippets_from_json(std::string_view text) {
  return read_whole<std::vector<Snippet>>(text, [](const Node& n) { return top_list(n, &read_snippet); });
}

Result<std::vector<Template>> templates_from_json(std::string_view text) {
  return read_whole<std::vector<Template>>(text, [](const Node& n) { return top_list(n, &read_template); });
}

Result<Vocabulary> vocabulary_from_json(std::string_view text) {
  return read_whole<Vocabulary>(text, &read_vocabulary);
}

Result<SettingsBundle> settings_bundle_from_json(std::string_view text) {
  return read_whole<SettingsBundle>(text, &read_bundle);
}

Result<LibraryCatalog> library_catalog_from_json(std::string_view bytes) {
  return read_whole<LibraryCatalog>(bytes, &read_catalog);
}

Result<LibraryCatalog> library_catalog_from_json(std::span<const std::uint8_t> bytes) {
  return library_catalog_from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<WhisperResponse> whisper_response_from_json(std::string_view body) {
  return read_whole<WhisperResponse>(body, &read_whisper);
}

Result<ChatResponse> chat_response_from_json(std::string_view body) {
  return read_whole<ChatResponse>(body, &read_chat_response);
}

nlohmann::ordered_json to_json_value(const Snippet& v) {
  // The library turns a braced list of pairs that each start with a string into an object, and
  // ordered_json keeps the keys in the order written here.
  return nlohmann::ordered_json{{"trigger", v.trigger}, {"expansion", v.expansion}};
}
nlohmann::ordered_json to_json_value(const Template& v) {
  return nlohmann::ordered_json{{"name", v.name}, {"body", v.body}};
}
nlohmann::ordered_json to_json_value(const Correction& v) {
  return nlohmann::ordered_json{{"from", v.from}, {"to", v.to}};
}
nlohmann::ordered_json to_json_value(const Vocabulary& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Set before the loop, so that a vocabulary without words is written with [] and can be read
  // back: read_vocabulary requires the key and an array under it.
  out["words"] = nlohmann::ordered_json::array();
  for (const auto& w : v.words) out["words"].push_back(w);
  out["corrections"] = list_value(v.corrections);
  return out;
}
nlohmann::ordered_json to_json_value(const SettingsBundle& v) {
  // These are the eight keys that read_bundle reads. A key renamed on one side only would be
  // passed over as unknown on reading, and for the required version the whole read would fail.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["brindlex_settings_version"] = v.brindlex_settings_version;
  out["templates"] = list_value(v.templates);
  out["snippets"] = list_value(v.snippets);
  out["vocabulary"] = to_json_value(v.vocabulary);
  out["cleanup_mode"] = optional_text(v.cleanup_mode);
  out["provider"] = optional_text(v.provider);
  out["groq_engine"] = optional_text(v.groq_engine);
  out["active_template"] = optional_text(v.active_template);
  return out;
}
nlohmann::ordered_json to_json_value(const LibraryTemplateRef& v) {
  return nlohmann::ordered_json{{"name", v.name}, {"file", v.file}};
}
nlohmann::ordered_json to_json_value(const LibraryPack& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["title"] = v.title;
  out["blurb"] = v.blurb;
  out["templates"] = list_value(v.templates);
  return out;
}
nlohmann::ordered_json to_json_value(const LibraryCatalog& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["packs"] = list_value(v.packs);
  return out;
}
nlohmann::ordered_json to_json_value(const AddVocabWordsResult& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["added"] = v.added;
  out["duplicates"] = v.duplicates;
  out["skipped"] = v.skipped;
  out["saved_total"] = v.saved_total;
  out["heard_total"] = v.heard_total;
  return out;
}
nlohmann::ordered_json to_json_value(const VocabularyReach& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["saved"] = v.saved;
  out["heard"] = v.heard;
  out["provider"] = v.provider;
  return out;
}
nlohmann::ordered_json to_json_value(const ApiHealth& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["summary"] = optional_text(v.summary);
  out["banner"] = optional_text(v.banner);
  return out;
}
nlohmann::ordered_json to_json_value(const ApiKeyStatus& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["active"] = v.active;
  out["openai_set"] = v.openai_set;
  out["groq_set"] = v.groq_set;
  out["openai_masked"] = optional_text(v.openai_masked);
  out["groq_masked"] = optional_text(v.groq_masked);
  return out;
}
nlohmann::ordered_json to_json_value(const std::vector<Snippet>& v) { return list_value(v); }
nlohmann::ordered_json to_json_value(const std::vector<Template>& v) { return list_value(v); }
nlohmann::ordered_json to_json_value(const std::vector<LibraryPack>& v) { return list_value(v); }

Result<std::string> write_json(const nlohmann::ordered_json& value, JsonForm form) {
  try {
    // An indent of 2 spreads the output over lines, and -1 writes it on one line. Characters
    // beyond ASCII are kept as they are, and bytes that are not valid UTF-8 become the replacement
    // character instead of raising an exception.
    return value.dump(form == JsonForm::pretty ? 2 : -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<std::string> snippets_to_json(const std::vector<Snippet>& value, JsonForm form) {
  return write_json(to_json_value(value), form);
}
Result<std::string> templates_to_json(const std::vector<Template>& value, JsonForm form) {
  return write_json(to_json_value(value), form);
}
Result<std::string> serialize_vocabulary(const Vocabulary& value, JsonForm form) {
  return write_json(to_json_value(value), form);
}
Result<std::string> settings_bundle_to_json(const SettingsBundle& value, JsonForm form) {
  return write_json(to_json_value(value), form);
}
Result<std::string> library_packs_to_json(const std::vector<LibraryPack>& value, JsonForm form) {
  return write_json(to_json_value(value), form);
}

}  // namespace brindlex::records
