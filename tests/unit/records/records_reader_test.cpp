/*
 * Pins the exact behaviour of the JSON readers and writers for stored records, settings bundles,
 * the library catalog and provider replies. Most reader tests pass a small document and compare
 * the failure text, because these messages are shown on to users by other code. A helper strips
 * the position from a message so that the tables can state the reason alone, and one test checks
 * line and column separately. The writer tests compare whole output strings, which fixes key
 * order, spacing and escaping.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "records/records.h"

namespace brindlex::records {
namespace {

// The reason of a failed read, without its " at line L column C" suffix.
template <class T>
std::string reason(const Result<T>& result) {
  // A read that succeeds against expectation gives a text that matches no reason, so the check
  // fails with a readable message instead of asking a good result for its error.
  if (result) return "<no failure>";
  const std::string& message = result.error();
  // Searches from the end because the position comes last, and a message can quote input that
  // holds the same words. A message without a position is returned whole.
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

struct Case {
  const char* input;
  const char* expected;  // reason, or "" for success
};

// Test names carry the printed case: the reason reads well and stays the same from build to build.
void PrintTo(const Case& c, std::ostream* out) { *out << (*c.expected ? c.expected : "read"); }

class SnippetReaderMessages : public ::testing::TestWithParam<Case> {};

// An empty expected text means that the read must succeed; anything else must equal the reason
// exactly.
TEST_P(SnippetReaderMessages, GivesTheReadersMessage) {
  const Case& c = GetParam();
  auto result = snippets_from_json(c.input);
  if (std::string(c.expected).empty()) {
    // The text after << is evaluated when the check fails, so error() is not called on a good
    // result.
    EXPECT_TRUE(result.has_value()) << c.input << " -> " << result.error();
  } else {
    EXPECT_EQ(reason(result), c.expected) << c.input;
  }
}

// The cases fall into shape errors, text that ends too soon, and syntax errors. A snippet may be
// an object or an array of its two values in order. Keys are matched with their case, unknown keys
// are skipped, and a repeated known key is an error. Text cut off in mid-token reports an EOF
// reason, as with "[tru", while a wrong character reports what was expected, as with "[tru]".
// Tests are named by index because the inputs hold characters that a test name may not contain.
INSTANTIATE_TEST_SUITE_P(
    Table, SnippetReaderMessages,
    ::testing::Values(
        Case{"[]", ""}, Case{" \t\r\n[]\n", ""}, Case{R"([{"trigger":"a","expansion":"b","note":{"x":[1,2]}}])", ""},
        Case{R"([["a","b"]])", ""}, Case{"{}", "invalid type: map, expected a sequence"},
        Case{"null", "invalid type: null, expected a sequence"},
        Case{R"([{"trigger":"a"}])", "missing field `expansion`"},
        Case{R"([{"expansion":"b"}])", "missing field `trigger`"},
        Case{R"([{"trigger":"a","trigger":"b","expansion":"c"}])", "duplicate field `trigger`"},
        Case{R"([{"Trigger":"a","expansion":"c"}])", "missing field `trigger`"},
        Case{R"([["a"]])", "invalid length 1, expected struct Snippet with 2 elements"},
        Case{R"([[]])", "invalid length 0, expected struct Snippet with 2 elements"},
        Case{R"([["a","b","c"]])", "trailing characters"},
        Case{R"([5])", "invalid type: integer `5`, expected struct Snippet"},
        Case{R"(["x"])", "invalid type: string \"x\", expected struct Snippet"},
        Case{R"([{"trigger":5,"expansion":"b"}])", "invalid type: integer `5`, expected a string"},
        Case{R"([{"trigger":null,"expansion":"b"}])", "invalid type: null, expected a string"},
        Case{R"([{"trigger":true,"expansion":"b"}])", "invalid type: boolean `true`, expected a string"},
        Case{R"([{"trigger":1.5,"expansion":"b"}])", "invalid type: floating point `1.5`, expected a string"},
        Case{R"([{"trigger":[],"expansion":"b"}])", "invalid type: sequence, expected a string"},
        Case{"[] []", "trailing characters"}, Case{"[]x", "trailing characters"},
        Case{"\xEF\xBB\xBF[]", "expected value"}, Case{"", "EOF while parsing a value"},
        Case{"[", "EOF while parsing a list"}, Case{"[{", "EOF while parsing an object"},
        Case{R"([{"trigger")", "EOF while parsing an object"}, Case{R"([{"trigger":)", "EOF while parsing a value"},
        Case{R"([{"trigger":"a)", "EOF while parsing a string"}, Case{"[1,", "EOF while parsing a value"},
        Case{"[1,]", "trailing comma"}, Case{R"([{"a":1,}])", "trailing comma"}, Case{"[1 2]", "expected `,` or `]`"},
        Case{R"([{"a":1 "b":2}])", "expected `,` or `}`"}, Case{R"([{"a" 1}])", "expected `:`"},
        Case{"[{1:2}]", "key must be a string"}, Case{"[tru]", "expected ident"}, Case{"[x]", "expected value"},
        Case{"[-]", "invalid number"}, Case{R"(["\q"])", "invalid escape"},
        Case{"[\"a\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string"},
        Case{R"(["\udc00"])", "lone leading surrogate in hex escape"},
        Case{R"(["\ud800\u0041"])", "lone leading surrogate in hex escape"},
        Case{R"(["\ud800"])", "unexpected end of hex escape"}, Case{R"(["\ud800\x"])", "unexpected end of hex escape"},
        Case{R"(["\u12"])", "invalid escape"}, Case{R"(["\u12)", "EOF while parsing a string"},
        Case{R"(["\ud800)", "EOF while parsing a string"}, Case{R"(["\)", "EOF while parsing a string"},
        Case{"[tru", "EOF while parsing a value"}, Case{"[01]", "invalid number"}, Case{"[-01]", "invalid number"},
        Case{"[1:2]", "expected `,` or `]`"}, Case{R"([{"a":1:2}])", "expected `,` or `}`"},
        Case{R"([{"a",1}])", "expected `:`"}, Case{R"(["a" "b)", "expected `,` or `]`"},
        Case{R"([{"a" "b)", "expected `:`"}, Case{R"([{"a":1 "b)", "expected `,` or `}`"},
        Case{R"(["\u0000"])", "invalid type: string \"\\0\", expected struct Snippet"},
        Case{"[1e400]", "number out of range"}),
    [](const ::testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// The limit counts open arrays and objects together, the outermost included.
TEST(RecordReaders, DepthLimitIs127Levels) {
  // One bracket on each side around 126 more makes 127 levels, the deepest input that gets past
  // the depth check.
  std::string ok = "[" + std::string(126, '[') + std::string(126, ']') + "]";
  // 127 nested arrays: read as a positional snippet whose first value is an array, not a depth failure.
  EXPECT_EQ(reason(snippets_from_json(ok)), "invalid type: sequence, expected a string");
  // One level more than the string above, and the reason changes from a type error to the depth
  // error.
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(reason(snippets_from_json(deep)), "recursion limit exceeded");
  // Unknown keys are skipped but still count towards the depth.
  std::string nested = R"([{"trigger":"a","expansion":"b","x":)" + std::string(130, '[') + std::string(130, ']') + "}]";
  // The list and the object add 2 levels to the 130 brackets. Skipped values need the check as
  // well, or a deep unknown key could exhaust the stack.
  EXPECT_EQ(reason(snippets_from_json(nested)), "recursion limit exceeded");
}

TEST(RecordReaders, MessageCarriesLineAndColumn) {
  auto result = snippets_from_json("[\n  {\"trigger\": \"a\"}\n]");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "missing field `expansion` at line 2 column 18");
  auto trailing = snippets_from_json("[]\n x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(), "trailing characters at line 2 column 2");
}

TEST(RecordReaders, DecodesEscapesAndKeepsUnicode) {
  auto result = snippets_from_json(R"([{"trigger":"caf\u00e9 \ud83d\ude00","expansion":"a\nb"}])");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)[0].trigger, "café 😀");
  EXPECT_EQ((*result)[0].expansion, "a\nb");
}

// An absent list and a null list are both errors, with different reasons; neither is taken as
// empty. Corrections can mix the object form and the array form within one list.
TEST(RecordReaders, VocabularyNeedsBothLists) {
  EXPECT_EQ(reason(vocabulary_from_json(R"({"words":[]})")), "missing field `corrections`");
  EXPECT_EQ(reason(vocabulary_from_json(R"({"words":null,"corrections":[]})")),
            "invalid type: null, expected a sequence");
  auto v = vocabulary_from_json(R"({"words":["a"],"corrections":[{"from":"x","to":"y"},["p","q"]]})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->corrections.size(), 2u);
  EXPECT_EQ(v->corrections[1].to, "q");
}

// The version is the one required field, and the others fall back to the defaults of a fresh
// SettingsBundle. In array form a short list is enough: [7] sets the version and leaves the rest
// at their defaults, but an empty array lacks the version and fails.
TEST(SettingsBundleReader, RequiredVersionAndDefaults) {
  EXPECT_EQ(reason(settings_bundle_from_json("{}")), "missing field `brindlex_settings_version`");
  auto only = settings_bundle_from_json(R"({"brindlex_settings_version":1})");
  ASSERT_TRUE(only) << only.error();
  SettingsBundle expected;
  expected.brindlex_settings_version = 1;
  EXPECT_EQ(*only, expected);
  auto positional = settings_bundle_from_json("[7]");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->brindlex_settings_version, 7u);
  EXPECT_EQ(reason(settings_bundle_from_json("[]")),
            "invalid length 0, expected struct SettingsBundle with 8 elements");
}

// The version must be written as a whole number from 0 to 4294967295. So 1.0 is refused for its
// type although its value is whole, and 4294967296 for its range. Null is refused for the lists
// and the vocabulary but accepted for an optional text.
TEST(SettingsBundleReader, FieldRules) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"brindlex_settings_version":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"brindlex_settings_version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"brindlex_settings_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"brindlex_settings_version":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"brindlex_settings_version":1,"cleanup_mode":5})", "invalid type: integer `5`, expected a string"},
      {R"({"brindlex_settings_version":1,"templates":null})", "invalid type: null, expected a sequence"},
      {R"({"brindlex_settings_version":1,"vocabulary":null})", "invalid type: null, expected struct Vocabulary"},
      {R"({"brindlex_settings_version":1,"vocabulary":{"words":[]}})", "missing field `corrections`"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(reason(settings_bundle_from_json(input)), expected) << input;

  auto ok = settings_bundle_from_json(
      R"({"brindlex_settings_version":0,"cleanup_mode":null,"provider":" Groq ","active_template":"T"})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->brindlex_settings_version, 0u);
  // An explicit null reads the same as a missing field.
  EXPECT_FALSE(ok->cleanup_mode);
  // The reader keeps the spaces and the capital letter, so tidying or checking the provider name
  // falls to whoever uses the bundle.
  EXPECT_EQ(ok->provider, " Groq ");
  EXPECT_EQ(ok->active_template, "T");
  EXPECT_TRUE(settings_bundle_from_json(R"({"brindlex_settings_version":4294967295})"));
}

// Catalog bytes come from outside, so text that is not valid UTF-8 must give an error here and not
// be repaired. The array form follows the same rule as for the other records.
TEST(LibraryCatalogReader, BytesAndShortArrays) {
  EXPECT_EQ(reason(library_catalog_from_json(std::string_view("[]"))),
            "invalid length 0, expected struct LibraryCatalog with 1 element");
  const std::string invalid = "{\"packs\":[{\"title\":\"\xff\",\"blurb\":\"b\",\"templates\":[]}]}";
  EXPECT_EQ(reason(library_catalog_from_json(invalid)), "invalid unicode code point");
  auto ok = library_catalog_from_json(
      std::string_view(R"({"packs":[{"title":"T","blurb":"B","templates":[{"name":"N","file":"n.md"}]}]})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->packs[0].templates[0].file, "n.md");
}

// Keys appear in a fixed order, not sorted: "trigger" comes before "expansion". The pretty form
// indents by two spaces and keeps an empty list on one line. Quotes and control characters below
// 0x20 are escaped, while é, the slash and byte 7F are written as they are.
TEST(RecordWriters, PrettyAndCompactForms) {
  EXPECT_EQ(*snippets_to_json({}), "[]");
  EXPECT_EQ(*snippets_to_json({{"a", "b"}}), "[\n  {\n    \"trigger\": \"a\",\n    \"expansion\": \"b\"\n  }\n]");
  EXPECT_EQ(*serialize_vocabulary({}), "{\n  \"words\": [],\n  \"corrections\": []\n}");
  EXPECT_EQ(*templates_to_json({{"é/\x7f", "line\nnext\x01\""}}, JsonForm::compact),
            "[{\"name\":\"é/\x7f\",\"body\":\"line\\nnext\\u0001\\\"\"}]");
  // Optional values without content are written as null instead of being left out, so a consumer
  // finds the same keys in both cases.
  EXPECT_EQ(*write_json(to_json_value(ApiHealth{}), JsonForm::compact), R"({"summary":null,"banner":null})");
  EXPECT_EQ(*write_json(to_json_value(ApiKeyStatus{"groq", true, false, "gsk_…1234", std::nullopt}), JsonForm::compact),
            R"({"active":"groq","openai_set":true,"groq_set":false,"openai_masked":"gsk_…1234","groq_masked":null})");
  EXPECT_EQ(*library_packs_to_json({{"P", "B", {{"n", "f"}}}}),
            R"([{"title":"P","blurb":"B","templates":[{"name":"n","file":"f"}]}])");
  SettingsBundle bundle;
  bundle.brindlex_settings_version = 1;
  EXPECT_EQ(
      *settings_bundle_to_json(bundle, JsonForm::compact),
      R"({"brindlex_settings_version":1,"templates":[],"snippets":[],"vocabulary":{"words":[],"corrections":[]},"cleanup_mode":null,"provider":null,"groq_engine":null,"active_template":null})");
}

// The byte FF cannot occur in UTF-8 and is written as U+FFFD, the bytes EF BF BD. What survives
// the round trip is that replacement; the original byte is lost.
TEST(RecordWriters, InvalidUtf8NeverThrowsAndRoundTrips) {
  auto written = snippets_to_json({{"bad\xff", "ok"}});
  ASSERT_TRUE(written);
  EXPECT_NE(written->find("bad\xEF\xBF\xBD"), std::string::npos);
  auto again = snippets_from_json(*written);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)[0].trigger, "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace brindlex::records

namespace brindlex::records {
namespace {

// Replies may carry extra keys, such as "x_groq", which are skipped. Known fields are strict: a
// null or repeated text is an error, and so is anything after the closing brace. The transcript
// keeps its outer spaces, so trimming is left to the caller.
TEST(ProviderReplyReaders, WhisperAndChat) {
  EXPECT_EQ(whisper_response_from_json(R"({"text":" hi ","x_groq":{"id":"a"}})")->text, " hi ");
  // The reason helper defined above is visible here because reopening the unnamed namespace within
  // one source file continues the same namespace.
  EXPECT_EQ(reason(whisper_response_from_json("{}")), "missing field `text`");
  EXPECT_EQ(reason(whisper_response_from_json(R"({"text":"a","text":"b"})")), "duplicate field `text`");
  EXPECT_EQ(reason(whisper_response_from_json(R"({"text":null})")), "invalid type: null, expected a string");
  EXPECT_EQ(reason(whisper_response_from_json(R"({"text":"a"} x)")), "trailing characters");
  EXPECT_EQ(reason(whisper_response_from_json("\"a\"")), "invalid type: string \"a\", expected struct WhisperResponse");

  auto chat = chat_response_from_json(
      R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":"One"}},{"message":{"content":"Two"}}]})");
  ASSERT_TRUE(chat) << chat.error();
  ASSERT_EQ(chat->choices.size(), 2u);
  EXPECT_EQ(chat->choices[0].message.content, "One");
  // A missing finish_reason reads as no value, but one that is present must be a string, as the
  // number 4 below shows.
  EXPECT_EQ(chat->choices[0].finish_reason, std::nullopt);
  EXPECT_EQ(chat_response_from_json(R"({"choices":[{"message":{"content":"a"},"finish_reason":"length"}]})")
                ->choices[0]
                .finish_reason,
            "length");
  EXPECT_EQ(reason(chat_response_from_json(R"({"choices":[{"message":{"content":"a"},"finish_reason":4}]})")),
            "invalid type: integer `4`, expected a string");
  // An empty list of choices is a valid reply, so code that wants the first choice has to check
  // that there is one.
  EXPECT_TRUE(chat_response_from_json(R"({"choices":[]})")->choices.empty());
  EXPECT_EQ(reason(chat_response_from_json(R"({"choices":[{"message":{"content":null}}]})")),
            "invalid type: null, expected a string");
  EXPECT_EQ(reason(chat_response_from_json(R"({"choices":[{}]})")), "missing field `message`");
}

}  // namespace
}  // namespace brindlex::records
