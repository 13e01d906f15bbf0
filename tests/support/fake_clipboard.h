#pragma once
// A clipboard in memory. `content` is its text (none: no text, e.g. an image); `owned` says whether
// the program itself put it there (user_copies() makes another program the owner, manager_copies()
// a clipboard manager holding a copy of it).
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
  Holder holder(const std::string& text) override;
  void store() override { ++stores; }

  // Another program copies `text` (none: something that is not text).
  void user_copies(std::optional<std::string> text);
  // A clipboard manager takes the clipboard over with the same content.
  void manager_copies();
  // Answers the reads held back while answer_reads was false.
  void answer_held_reads();

  std::optional<std::string> content;
  bool owned = false;
  bool managed = false;                      // a manager holds a copy of what this program put there
  std::optional<std::string> write_failure;  // set_text fails with this text
  std::optional<std::string> read_failure;   // read_text answers with this error
  bool answer_reads = true;                  // false: reads wait for answer_held_reads()
  std::vector<std::string> writes;
  int reads = 0;
  int stores = 0;

 private:
  std::vector<std::function<void(Result<std::optional<std::string>>)>> held_;
};

}  // namespace brindlex::testing
