#pragma once
// Jobs run one at a time, first in, first out, on the runtime's pool for blocking work: a queue
// that needs no thread of its own and holds none while it is empty.
#include <deque>
#include <functional>
#include <mutex>

#include "platform/runtime.h"

namespace brindlex {

class SerialQueue {
 public:
  // Runs `job` after every job posted before it has ended. An exception leaving a job is
  // swallowed (the job answers its own caller).
  void post(platform::Runtime& runtime, std::function<void()> job);

 private:
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;
};

}  // namespace brindlex
