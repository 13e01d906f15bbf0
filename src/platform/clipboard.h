#pragma once
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace brindlex::platform {

// Unicode text on the system clipboard. Main thread only; reads answer asynchronously
// (never through a nested main loop).
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Status set_text(const std::string& text) = 0;
  // Answers with the text, none when the clipboard holds no text, or the clipboard's message.
  virtual void read_text(std::function<void(Result<std::optional<std::string>>)> done) = 0;
};

}  // namespace brindlex::platform
