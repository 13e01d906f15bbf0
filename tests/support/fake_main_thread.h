#pragma once
// A main-thread queue for tests: posted jobs wait until run_all(); the thread that built it
// (or the one named with set_main_thread) counts as the main thread.
#include <functional>
#include <mutex>
#include <thread>

#include "platform/main_thread.h"
#include "support/job_queue.h"

namespace brindlex::testing {

class FakeMainThread : public platform::MainThread {
 public:
  void post(std::function<void()> job) override;
  bool is_main_thread() const override;

  // Runs queued jobs (and those they post) in order on the calling thread; answers how many ran.
  int run_all();
  std::size_t pending() const;
  void set_main_thread(std::thread::id id);

 private:
  mutable std::mutex mutex_;
  JobQueue jobs_;
  std::thread::id main_ = std::this_thread::get_id();
};

}  // namespace brindlex::testing
