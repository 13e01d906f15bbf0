#pragma once
#include <functional>

namespace brindlex::platform {

// The main (UI) thread's queue: functions run there one at a time, first in, first out.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> job) = 0;
  virtual bool is_main_thread() const = 0;
};

}  // namespace brindlex::platform
