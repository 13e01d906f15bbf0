#pragma once
#include <functional>

namespace brindlex::platform {

// The main (UI) thread's queue: functions run there one at a time, first in, first out, always
// later (never inline, also when posted from the main thread). Events to the pages and HUD jobs
// go through this one queue, so their order holds. Posting after the loop ended drops the job.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> job) = 0;
  virtual bool is_main_thread() const = 0;
};

}  // namespace brindlex::platform
