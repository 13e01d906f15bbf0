#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace brindlex::platform {

// What the clipboard held, kept to be put back later: its text (served again in every text
// format) and its other formats (an image, files, rich text…) as their owner handed them over.
struct ClipboardContent {
  struct Format {
    std::string target;  // what the clipboard offered it as: a MIME type, or an X name
    std::string type;    // the type its owner gave the data
    int bits = 8;        // the size of its units: 8, 16 or 32
    std::string data;
    bool operator==(const Format&) const = default;
  };
  std::optional<std::string> text;
  std::vector<Format> formats;
  // The formats that could not be kept, each with why ("image/bmp (over the 32 MiB bound)").
  std::vector<std::string> left_out;

  bool empty() const { return !text && formats.empty(); }
};

// The system clipboard (the CLIPBOARD selection on X11).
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

  // Reads everything the clipboard offers, one format after the other, keeping at most `max_bytes`
  // in all (the text counted): a format that would go past that, or that its owner does not hand
  // over, is left out and named in left_out. Answers none when nothing is on the clipboard, or the
  // clipboard's error text. `done` runs once, on the main thread. The function returned ends the
  // read at once: it answers with what has arrived (the formats still to come left out), unless the
  // owner has not even said what it offers; then `done` does not run.
  using ContentRead = Result<std::optional<ClipboardContent>>;
  virtual std::function<void()> read_content(std::size_t max_bytes, std::function<void(ContentRead)> done) = 0;

  // Puts the content on the clipboard, every format as it was read; this program then serves it.
  virtual Status set_content(const ClipboardContent& content) = 0;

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
