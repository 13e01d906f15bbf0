#include "dictation/clipboard_restore.h"

#include <utility>

namespace brindlex {

std::optional<std::string> ClipboardRestore::original_before_paste(std::optional<std::string> previous) const {
  // The clipboard still holds our earlier paste: the user's text is the one that paste displaced.
  if (pending_ && clipboard_.holds_own_text(pending_->pasted)) return pending_->original;
  return previous;
}

std::uint64_t ClipboardRestore::note_paste(const std::string& pasted, std::optional<std::string> original) {
  pending_ = Pending{pasted, std::move(original), ++generation_};
  return generation_;
}

void ClipboardRestore::restore_due(std::uint64_t generation) {
  if (!pending_ || pending_->generation != generation) return;
  restore_now();
}

void ClipboardRestore::restore_now() {
  if (!pending_) return;
  Pending pending = std::move(*pending_);
  pending_.reset();
  // Someone copied something else meanwhile: theirs stays.
  if (pending.original && clipboard_.holds_own_text(pending.pasted)) {
    (void)clipboard_.set_text(*pending.original);
  }
}

}  // namespace brindlex
