#pragma once
// Jobs kept in order until a test runs them; any thread may add to it.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace brindlex::testing {

class JobQueue {
 public:
  void push(std::function<void()> job);
  // Runs the queued jobs, and those they add, in order on the calling thread; answers how many ran.
  int run_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace brindlex::testing
