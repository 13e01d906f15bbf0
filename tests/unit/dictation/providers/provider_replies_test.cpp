/*
 * Feeds raw JSON reply bodies to read_whisper_text and read_chat_contents and compares what comes
 * back. Each reader returns a Result that is either the extracted value (one string, or one string
 * per choice) or an error message. The failure tables pin the start of the message and, for the
 * Whisper reader, that a line and column follow it. One table of cut surrogate pairs runs through
 * both readers, so the two have to treat escapes alike.
 */
#include "dictation/provider_replies.h"

#include <gtest/gtest.h>

namespace brindlex {
namespace {

TEST(WhisperReply, ReadsTextAndIgnoresOtherKeys) {
  // The spaces around hello survive: the reader does not trim the text.
  EXPECT_EQ(read_whisper_text(R"({"text":" hello "})"), Result<std::string>(" hello "));
  EXPECT_EQ(read_whisper_text(" \r\n{\"task\":\"x\",\"text\":\"a\\u00e9\",\"extra\":{\"n\":[1,2,{\"text\":5}]}}\t\n"),
            Result<std::string>("a\xC3\xA9"));
  // The reply struct may also be written as an array with its fields by position, so the single
  // element is the text. The failure table covers arrays with zero and with two elements.
  EXPECT_EQ(read_whisper_text(R"(["as array"])"), Result<std::string>("as array"));
}

TEST(WhisperReply, StrictFailures) {
  struct Case {
    std::string body;
    std::string starts_with;
  };
  // The missing-field position is the closing brace, where the object ends without the field: in
  // {"duration":1} that is character 14. Text after a complete value is an error even when it is
  // valid JSON itself, as with the second {}. A byte order mark is not skipped, so it fails at
  // column 1.
  const std::vector<Case> cases = {
      {R"({"duration":1})", "missing field `text` at line 1 column 14"},
      {R"({"text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"text":null})", "invalid type: null, expected a string"},
      {R"({"text":5})", "invalid type: integer `5`, expected a string"},
      {R"({"text":["a"]})", "invalid type: sequence, expected a string"},
      {R"({"text":"a"} x)", "trailing characters"},
      {R"({"text":"a"}{})", "trailing characters"},
      {R"("just text")", "invalid type: string \"just text\", expected struct WhisperResponse"},
      {R"([])", "invalid length 0, expected struct WhisperResponse with 1 element"},
      {R"(["a","b"])", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"not json", ""},
      {"\xEF\xBB\xBF{\"text\":\"a\"}", "expected value at line 1 column 1"},
      {R"({"text":"a",})", ""},
  };
  for (const auto& c : cases) {
    auto result = read_whisper_text(c.body);
    // ASSERT ends the test at the first body that parses, because the lines below read error(),
    // which needs a failed result.
    ASSERT_FALSE(result) << c.body;
    EXPECT_TRUE(result.error().starts_with(c.starts_with)) << c.body << " -> " << result.error();
    EXPECT_NE(result.error().find(" at line "), std::string::npos) << result.error();
  }
}

// A surrogate pair cut in two reads as U+FFFD in both replies; whole pairs, escaped backslashes
// and surrogate-like text outside escapes stay as they are.
TEST(ProviderReplies, LoneSurrogatesReadAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string escaped;  // inside the JSON string
    std::string text;
  } cases[] = {
      {R"(hi \ud83d)", "hi " + fffd},
      {R"(\uD83D there)", fffd + " there"},
      {R"(\ude00 low alone)", fffd + " low alone"},
      {R"(\ud83d\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},
      {R"(\ud83d\u0041)", fffd + "A"},
      {R"(\ud83d\n)", fffd + "\n"},
      {R"(\ud83d\ude00 whole)", "\xF0\x9F\x98\x80 whole"},
      {R"(\\ud83d escaped backslash)", "\\ud83d escaped backslash"},
      {R"(quote \" then \udbff)", "quote \" then " + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    // The case text is spliced in unparsed, so the reader sees the escape characters themselves
    // and not the bytes they stand for.
    EXPECT_EQ(read_whisper_text(R"({"text":")" + c.escaped + R"("})"), Result<std::string>(c.text));
    EXPECT_EQ(read_chat_contents(R"({"choices":[{"message":{"content":")" + c.escaped + R"("}}]})"),
              Result<std::vector<std::string>>(std::vector<std::string>{c.text}));
  }
  // A key with a lone surrogate is no known key; positions in messages are unchanged.
  EXPECT_EQ(read_whisper_text(R"({"t\ud800":1,"text":"a"})"), Result<std::string>("a"));
  EXPECT_EQ(read_whisper_text(R"({"text\ud800":"a"})").error(), "missing field `text` at line 1 column 18");
}

TEST(WhisperReply, PositionCountsLines) {
  // The column starts again after a newline, so the brace alone on the third line is at column 1.
  auto result = read_whisper_text("{\n  \"duration\": 1\n}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "missing field `text` at line 3 column 1");
}

// An empty choices array is a success with an empty list, so callers have to cope with no choices
// at all. A missing or null choices key is an error.
TEST(ChatReply, ReadsEveryChoiceInOrder) {
  auto contents =
      read_chat_contents(R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"first"}},)"
                         R"({"message":{"content":"second"}}],"usage":{"total_tokens":3}})");
  ASSERT_TRUE(contents);
  EXPECT_EQ(*contents, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(read_chat_contents(R"({"choices":[]})"), Result<std::vector<std::string>>(std::vector<std::string>{}));
}

TEST(ChatReply, StrictFailures) {
  struct Case {
    std::string body;
    std::string starts_with;
  };
  // The rows strip or spoil one nesting level at a time: choices, then message, then content. A
  // repeated key fails even when both values are equal, as the two empty choices arrays show.
  const std::vector<Case> cases = {
      {R"({"choices":[{"message":{"content":null}}]})", "invalid type: null, expected a string"},
      {R"({"choices":[{"message":{}}]})", "missing field `content`"},
      {R"({"choices":[{}]})", "missing field `message`"},
      {R"({})", "missing field `choices`"},
      {R"({"choices":null})", "invalid type: null, expected a sequence"},
      {R"({"choices":{}})", "invalid type: map, expected a sequence"},
      {R"({"choices":[5]})", "invalid type: integer `5`, expected struct ChatChoice"},
      {R"({"choices":[],"choices":[]})", "duplicate field `choices`"},
      {R"({"choices":[{"message":{"content":"a","content":"b"}}]})", "duplicate field `content`"},
      {R"({"choices":[{"message":"text"}]})", "invalid type: string \"text\", expected struct ChatMessage"},
      {R"({"choices":[]} [])", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto result = read_chat_contents(c.body);
    ASSERT_FALSE(result) << c.body;
    EXPECT_TRUE(result.error().starts_with(c.starts_with)) << c.body << " -> " << result.error();
  }
}

}  // namespace
}  // namespace brindlex
