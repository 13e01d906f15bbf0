#pragma once
// A clipboard in memory. `content` is its text (none: no text, e.g. an image only), `formats` its
// other formats; `owned` says whether the program itself put it there (user_copies() makes another
// program the owner, manager_copies() a clipboard manager holding a copy of it).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace brindlex::testing {

class FakeClipboard : public platform::Clipboard {
 public:
  Status set_text(const std::string& text) override;
  void read_text(std::function<void(Result<std::optional<std::string>>)> done) override;
  // Keeps formats in order while they fit in `max_bytes` (the text counted); never stopped early.
  std::function<void()> read_content(std::size_t max_bytes, std::function<void(ContentRead)> done) override;
  Status set_content(const platform::ClipboardContent& content) override;
  Holder holder(const std::string& text) override;
  void store() override { ++stores; }

  // Another program copies `text` (none: something that is not text).
  void user_copies(std::optional<std::string> text, std::vector<platform::ClipboardContent::Format> formats = {});
  // A clipboard manager takes the clipboard over with the same content.
  void manager_copies();
  // Answers the reads held back while answer_reads was false.
  void answer_held_reads();

  std::optional<std::string> content;
  std::vector<platform::ClipboardContent::Format> formats;
  bool owned = false;
  bool managed = false;                      // a manager holds a copy of what this program put there
  std::optional<std::string> write_failure;  // set_text fails with this text
  std::optional<std::string> read_failure;   // read_text answers with this error
  bool answer_reads = true;                  // false: reads wait for answer_held_reads()
  std::vector<std::string> writes;
  int reads = 0;
  int stores = 0;

 private:
  ContentRead content_read(std::size_t max_bytes) const;

  std::vector<std::function<void(Result<std::optional<std::string>>)>> held_;
  std::vector<std::function<void()>> held_content_;
};

}  // namespace brindlex::testing
