/*
 * A first-in, first-out queue guarded by a mutex, which a test drains on its own thread.
 */
#include "support/job_queue.h"

namespace brindlex::testing {

void JobQueue::push(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
}

int JobQueue::run_all() {
  int count = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return count;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the mutex released, because a job that calls push() or size() would otherwise
    // deadlock.
    job();
    ++count;
  }
}

std::size_t JobQueue::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace brindlex::testing
