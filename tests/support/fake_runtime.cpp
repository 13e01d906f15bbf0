/*
 * Runs or queues work according to the mode, and keeps timers against a fake clock that moves only
 * in advance(). The two are separate: run_all() fires no timer, and advance() doesn't drain the
 * queue. The mutex is released before an inline task or a timer's task runs, so that task may call
 * back into the runtime.
 */
#include "support/fake_runtime.h"

#include <algorithm>
#include <atomic>

namespace brindlex::testing {

struct FakeRuntime::Timer : platform::TimerHandle {
  std::chrono::milliseconds due{0};
  std::function<void()> task;
  std::atomic<bool> cancelled{false};
  void cancel() override { cancelled.store(true); }
};

void FakeRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++spawned_;
    if (mode_ == Mode::Queued) {
      queue_.push(std::move(task));
      return;
    }
  }
  // Runs outside the lock: std::mutex isn't recursive, so a task that spawns another would
  // otherwise deadlock.
  task();
}

void FakeRuntime::spawn_blocking(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    ++spawned_blocking_;
    if (mode_ == Mode::Queued) {
      queue_.push(std::move(job));
      return;
    }
  }
  job();
}

std::shared_ptr<platform::TimerHandle> FakeRuntime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<Timer>();
  std::lock_guard lock(mutex_);
  timer->due = now_ + delay;
  timer->task = std::move(task);
  timers_.push_back(timer);
  return timer;
}

int FakeRuntime::run_all() { return queue_.run_all(); }

std::size_t FakeRuntime::pending() const { return queue_.size(); }

int FakeRuntime::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  int count = 0;
  for (;;) {
    std::shared_ptr<Timer> next;
    {
      std::lock_guard lock(mutex_);
      // Searched afresh each round, so a timer added by a task can fire in the same call: in
      // advance(100) from 0, a task run at 40 that asks for 50 more gets its timer at 90. Timers
      // due at the same time fire in the order they were added, as min_element picks the first.
      auto it = std::min_element(timers_.begin(), timers_.end(),
                                 [](const auto& a, const auto& b) { return a->due < b->due; });
      if (it == timers_.end() || (*it)->due > target) {
        now_ = target;
        return count;
      }
      next = *it;
      timers_.erase(it);
      now_ = next->due;
    }
    // A cancelled timer stays in the list until its due time, then is dropped without being run or
    // counted.
    if (!next->cancelled.load()) {
      next->task();
      ++count;
    }
  }
}

std::size_t FakeRuntime::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace brindlex::testing
