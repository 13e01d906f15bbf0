/*
 * Grants the pipeline permit by ticket: acquire() draws a number and sleeps until it is served.
 */
#include "dictation/dictation_state.h"

#include "dictation/delivery.h"

namespace brindlex {

DictationState::DictationState() = default;
// Defined here because destroying the unique_ptr needs the complete Delivery type.
DictationState::~DictationState() = default;

bool PipelineLock::try_acquire() {
  std::lock_guard lock(mutex_);
  // Someone waiting has precedence over a try.
  if (held_ || next_ticket_ != serving_) return false;
  held_ = true;
  return true;
}

void PipelineLock::acquire() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  freed_.wait(lock, [&] { return !held_ && serving_ == ticket; });
  ++serving_;
  held_ = true;
}

void PipelineLock::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Wakes all waiters: only the one whose ticket equals serving_ may go on, and notify_one could
  // wake another.
  freed_.notify_all();
}

bool PipelineLock::is_held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::uint64_t PipelineLock::waiting() const {
  std::lock_guard lock(mutex_);
  return next_ticket_ - serving_;
}

}  // namespace brindlex
