#pragma once
#include <chrono>
#include <functional>
#include <memory>

namespace brindlex::platform {

// A scheduled job that can be cancelled; dropping the handle does not cancel it.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
  virtual void cancel() = 0;
};

// The asynchronous runtime: short tasks and timers on worker threads, blocking work (HTTP,
// keyring, files, waiting for the main thread) on a pool of its own. An exception that leaves
// a task is caught and written to standard error; it never ends the process.
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> job) = 0;
  // Runs the task on a worker thread after the delay unless cancelled first.
  virtual std::shared_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

}  // namespace brindlex::platform
