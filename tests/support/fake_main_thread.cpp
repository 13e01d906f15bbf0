#include "support/fake_main_thread.h"

namespace brindlex::testing {

void FakeMainThread::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
}

bool FakeMainThread::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_;
}

int FakeMainThread::run_all() {
  int count = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return count;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    ++count;
  }
}

std::size_t FakeMainThread::pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void FakeMainThread::set_main_thread(std::thread::id id) {
  std::lock_guard lock(mutex_);
  main_ = id;
}

}  // namespace brindlex::testing
