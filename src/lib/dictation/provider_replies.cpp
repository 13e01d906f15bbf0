#include "dictation/provider_replies.h"

#include "personal_library/records/records.h"

namespace brindlex {

Result<std::string> read_whisper_text(std::string_view body) {
  auto reply = records::whisper_response_from_json(body);
  if (!reply) return fail(reply.error());
  return std::move(reply->text);
}

Result<std::vector<std::string>> read_chat_contents(std::string_view body) {
  auto reply = records::chat_response_from_json(body);
  if (!reply) return fail(reply.error());
  std::vector<std::string> contents;
  for (auto& choice : reply->choices) contents.push_back(std::move(choice.message.content));
  return contents;
}

}  // namespace brindlex
