#pragma once
// The one pending clipboard restore. A paste remembers the user's text that was on the clipboard
// before it; CLIPBOARD_RESTORE_DELAY later that text is put back, but only while the clipboard still
// holds the pasted text as we put it there. A second paste before then carries the original text
// forward (the clipboard then held our first paste, not the user's text), so the user's clipboard
// is never lost to our own pastes.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace brindlex {

class ClipboardRestore {
 public:
  explicit ClipboardRestore(platform::Clipboard& clipboard) : clipboard_(clipboard) {}

  // Before a paste replaces the clipboard: the text to put back after it. `previous` is what the
  // read before the paste found (none: no text); while an earlier paste of ours is still on the
  // clipboard, the text that earlier paste displaced is carried forward instead.
  std::optional<std::string> original_before_paste(std::optional<std::string> previous) const;

  // Called once `pasted` is on the clipboard, with the result of original_before_paste. Replaces any
  // pending restore. Returns the generation to hand to restore_due.
  std::uint64_t note_paste(const std::string& pasted, std::optional<std::string> original);

  // The restore timer of generation `generation` has run out. A later paste supersedes it.
  void restore_due(std::uint64_t generation);

  // Restores now, if a restore is pending (used on quit).
  void restore_now();

  bool pending() const { return pending_.has_value(); }

 private:
  struct Pending {
    std::string pasted;
    std::optional<std::string> original;
    std::uint64_t generation = 0;
  };

  platform::Clipboard& clipboard_;
  std::optional<Pending> pending_;
  std::uint64_t generation_ = 0;
};

}  // namespace brindlex
