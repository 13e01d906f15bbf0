#include "dictation/provider_replies.h"

#include "records/records.h"
#include "records/strict_json.h"

namespace brindlex {

// A provider may cut a surrogate pair in two (a text cut at a length limit, an emoji split by
// a model): the lone half reads as U+FFFD instead of failing the whole dictation.
Result<std::string> read_whisper_text(std::string_view body) {
  auto reply = records::whisper_response_from_json(records::json_reader::with_lone_surrogates_replaced(body));
  if (!reply) return fail(reply.error());
  return std::move(reply->text);
}

Result<std::vector<records::ChatChoice>> read_chat_choices(std::string_view body) {
  auto reply = records::chat_response_from_json(records::json_reader::with_lone_surrogates_replaced(body));
  if (!reply) return fail(reply.error());
  return std::move(reply->choices);
}

Result<std::vector<std::string>> read_chat_contents(std::string_view body) {
  BRINDLEX_TRY(std::vector<records::ChatChoice> choices, read_chat_choices(body));
  std::vector<std::string> contents;
  for (auto& choice : choices) contents.push_back(std::move(choice.message.content));
  return contents;
}

}  // namespace brindlex
