/*
 * Tracks one paste at a time with the content it displaced, and lets the clipboard's current
 * holder decide what counts as the user's. A paste asks for the original first, then notes itself;
 * the generation it gets back ends that record and no later one.
 */
#include "dictation/clipboard_restore.h"

#include <utility>

namespace brindlex {

std::optional<platform::ClipboardContent> ClipboardRestore::original_before_paste(
    std::optional<platform::ClipboardContent> previous) const {
  if (!pending_) return previous;
  // The clipboard still shows our earlier paste: the user's content is the one that paste displaced.
  const auto holder = clipboard_.holder(pending_->pasted);
  if (holder == platform::Clipboard::Holder::own ||
      (holder == platform::Clipboard::Holder::manager_copy && previous && previous->text == pending_->pasted)) {
    // User content A, paste B, then paste C: C's record carries A, not B.
    return pending_->original;
  }
  return previous;
}

std::uint64_t ClipboardRestore::note_paste(const std::string& pasted,
                                           std::optional<platform::ClipboardContent> original) {
  pending_ = Pending{pasted, std::move(original), ++generation_};
  return generation_;
}

const ClipboardRestore::Pending* ClipboardRestore::pending(std::uint64_t generation) const {
  return pending_ && pending_->generation == generation ? &*pending_ : nullptr;
}

void ClipboardRestore::finish(std::uint64_t generation, bool put_back) {
  if (pending(generation) == nullptr) return;
  // Moved out and cleared before the clipboard write, so the record already counts as ended while
  // set_content runs.
  Pending done = std::move(*pending_);
  pending_.reset();
  if (put_back && done.original) (void)clipboard_.set_content(*done.original);
}

void ClipboardRestore::restore_now() {
  if (!pending_) return;
  // Someone copied something else meanwhile: theirs stays.
  finish(pending_->generation, clipboard_.holder(pending_->pasted) == platform::Clipboard::Holder::own);
}

}  // namespace brindlex
