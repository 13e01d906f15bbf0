#pragma once
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace brindlex::platform {

// Unicode text on the system clipboard (the CLIPBOARD selection on X11).
// Main thread only. Reads answer asynchronously on the main thread, never through a nested main loop.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Puts the text on the clipboard; this program then serves it until someone else copies.
  // A failure carries the clipboard's own error text.
  virtual Status set_text(const std::string& text) = 0;

  // Answers with the clipboard's text, none when it holds no text (an image, files, nothing),
  // or the clipboard's error text. `done` runs once, on the main thread, possibly before read_text
  // returns.
  virtual void read_text(std::function<void(Result<std::optional<std::string>>)> done) = 0;

  // Who holds the clipboard, measured against `text`: the text this program last put there.
  enum class Holder {
    own,           // this program, still serving `text`: nobody has copied since
    manager_copy,  // a clipboard manager that took `text` over from us; nobody else copied since
    other,         // another program copied since (whatever its text), or we last put another text there
  };
  // Answers at once.
  virtual Holder holder(const std::string& text) = 0;

  // Hands the current content to a clipboard manager, if one runs, so that it outlives the program.
  virtual void store() {}
};

}  // namespace brindlex::platform
