/*
 * Holds posted jobs in a queue until run_all() drains it, and answers is_main_thread() by
 * comparing the caller's thread id with a stored one.
 */
#include "support/fake_main_thread.h"

namespace brindlex::testing {

void FakeMainThread::post(std::function<void()> job) { jobs_.push(std::move(job)); }

bool FakeMainThread::is_main_thread() const {
  // set_main_thread() may change main_ from another thread.
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_;
}

int FakeMainThread::run_all() { return jobs_.run_all(); }

std::size_t FakeMainThread::pending() const { return jobs_.size(); }

void FakeMainThread::set_main_thread(std::thread::id id) {
  std::lock_guard lock(mutex_);
  main_ = id;
}

}  // namespace brindlex::testing
