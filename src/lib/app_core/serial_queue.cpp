/*
 * Runs posted jobs one at a time, in order, on the runtime's blocking pool. A post starts a drain
 * only when none is running, and the queue must outlive it.
 */
#include "app_core/serial_queue.h"

#include <utility>

namespace brindlex {

void SerialQueue::post(platform::Runtime& runtime, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (draining_) return;
    draining_ = true;
  }
  runtime.spawn_blocking([this] { drain(); });
}

void SerialQueue::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        // Cleared under the lock that saw the queue empty, so a later post starts a new drain.
        draining_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A throwing job must not stop the jobs behind it.
    try {
      job();
    } catch (...) {
    }
  }
}

}  // namespace brindlex
