#pragma once
// Strict readers of the providers' replies: one JSON value, keys matched byte for byte, a
// repeated known key fails, unknown keys are skipped (but must be well-formed), a record may be
// given as an array of its values, and nothing but white space may follow. A failure is the
// reader's description followed by " at line L column C". A \u escape of a lone surrogate reads
// as U+FFFD.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/records.h"

namespace brindlex {

// WhisperResponse: {"text": string}.
Result<std::string> read_whisper_text(std::string_view body);

// ChatResponse: {"choices": [{"message": {"content": string}, "finish_reason": string or null}]}:
// every choice, in order.
Result<std::vector<records::ChatChoice>> read_chat_choices(std::string_view body);

// The contents of every choice,
// in order (an empty list when "choices" is empty).
Result<std::vector<std::string>> read_chat_contents(std::string_view body);

}  // namespace brindlex
