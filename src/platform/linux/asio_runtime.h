#pragma once
// The asynchronous runtime on standalone Asio: an io_context served by a few worker threads
// for short tasks and timers, and a separate thread pool for blocking work.
#include <cstddef>
#include <memory>

#include "platform/runtime.h"

namespace brindlex::platform {

struct AsioRuntimeOptions {
  std::size_t worker_threads = 2;
  std::size_t blocking_threads = 6;  // queued pipeline runs wait on the pipeline lock here
};

class AsioRuntime final : public Runtime {
 public:
  explicit AsioRuntime(AsioRuntimeOptions options = {});
  ~AsioRuntime() override;  // stops accepting work, lets running jobs end, joins the threads
  AsioRuntime(const AsioRuntime&) = delete;
  AsioRuntime& operator=(const AsioRuntime&) = delete;

  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> job) override;
  std::shared_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> task) override;

  // Stops the workers and joins them; queued work that has not started is dropped.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindlex::platform
