#pragma once
// The one pending clipboard restore. A paste remembers what the user had on the clipboard before it
// (its text and its other formats); CLIPBOARD_RESTORE_DELAY later that content is put back, but only
// while the clipboard still shows the pasted text: still ours, or a clipboard manager's copy of it.
// A copy of the same text made in another program is the user's and stays. A second paste before
// then carries the original content forward (the clipboard then held our first paste, not the
// user's content), so the user's clipboard is never lost to our own pastes.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace brindlex {

class ClipboardRestore {
 public:
  struct Pending {
    std::string pasted;
    std::optional<platform::ClipboardContent> original;
    std::uint64_t generation = 0;
  };

  explicit ClipboardRestore(platform::Clipboard& clipboard) : clipboard_(clipboard) {}

  // Before a paste replaces the clipboard: the content to put back after it. `previous` is what the
  // read before the paste found (none: nothing, or it could not be read); while an earlier paste
  // of ours is still on the clipboard (ours, or a clipboard manager's copy of it), the content that
  // earlier paste displaced is carried forward instead.
  std::optional<platform::ClipboardContent> original_before_paste(
      std::optional<platform::ClipboardContent> previous) const;

  // Called once `pasted` is on the clipboard, with the result of original_before_paste. Replaces any
  // pending restore. Returns the generation the restore is due under.
  std::uint64_t note_paste(const std::string& pasted, std::optional<platform::ClipboardContent> original);

  // The pending restore of `generation`; null once it was done, dropped or superseded by a later paste.
  const Pending* pending(std::uint64_t generation) const;

  // Ends the restore of `generation`: with `put_back` the original content goes back on the clipboard.
  // Nothing happens when a later paste superseded it.
  void finish(std::uint64_t generation, bool put_back);

  // Restores now, if a restore is pending and the clipboard is still ours (used on quit).
  void restore_now();

  bool pending() const { return pending_.has_value(); }

 private:
  platform::Clipboard& clipboard_;
  std::optional<Pending> pending_;
  std::uint64_t generation_ = 0;
};

}  // namespace brindlex
