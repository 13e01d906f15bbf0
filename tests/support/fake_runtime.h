#pragma once
// A runtime for tests. Inline mode runs tasks and blocking jobs at once on the caller's thread;
// queued mode keeps them until run_all(). Timers wait for fire_timers() (all due ones, by delay).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime.h"
#include "support/job_queue.h"

namespace brindlex::testing {

class FakeRuntime : public platform::Runtime {
 public:
  enum class Mode { Inline, Queued };
  explicit FakeRuntime(Mode mode = Mode::Queued) : mode_(mode) {}

  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> job) override;
  std::shared_ptr<platform::TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> task) override;

  int run_all();                // queued tasks and jobs, and those they spawn, in order
  std::size_t pending() const;  // queued tasks and jobs
  // Advances fake time by `by` and runs the timers that fall due, earliest first.
  int advance(std::chrono::milliseconds by);
  std::size_t pending_timers() const;
  std::size_t spawned() const { return spawned_; }
  std::size_t spawned_blocking() const { return spawned_blocking_; }

 private:
  struct Timer;
  Mode mode_;
  mutable std::mutex mutex_;
  JobQueue queue_;
  std::vector<std::shared_ptr<Timer>> timers_;
  std::chrono::milliseconds now_{0};
  std::size_t spawned_ = 0;
  std::size_t spawned_blocking_ = 0;
};

}  // namespace brindlex::testing
