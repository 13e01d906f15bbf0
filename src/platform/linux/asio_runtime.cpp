/*
 * Runs work on two sets of threads: workers on one io_context for tasks and timers, and a separate
 * pool for jobs that block, so that these do not hold up the timers. Work enters through spawn,
 * spawn_blocking or after, and an exception it throws is logged to stderr. Once the shared stopped
 * flag is set, new work is ignored; shutdown then ends the workers first and the pool second.
 */
#include "platform/linux/asio_runtime.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace brindlex::platform {

namespace {

// An exception leaving a job on the asio thread pool would terminate the program, so it ends here.
void run_guarded(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brindlex: a background task failed: %s\n", error.what());
  } catch (...) {
    std::fputs("brindlex: a background task failed\n", stderr);
  }
}

void name_this_thread(const char* name) {
  // Names longer than 15 bytes are refused by Linux; a failure is never fatal.
  (void)pthread_setname_np(pthread_self(), name);
}

class AsioTimer final : public TimerHandle {
 public:
  explicit AsioTimer(asio::io_context& io) : timer(io) {}
  void cancel() override {
    cancelled.store(true);
    std::lock_guard lock(mutex);
    timer.cancel();
  }
  // One asio timer must not be used from two threads at once; arming and cancelling both take this
  // lock.
  std::mutex mutex;
  asio::steady_timer timer;
  std::atomic<bool> cancelled{false};
};

}  // namespace

struct AsioRuntime::Impl {
  asio::io_context io;
  // Without this guard run() would return as soon as nothing is pending, and the workers would end
  // before the first task.
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::unique_ptr<asio::thread_pool> blocking;
  std::vector<std::thread> workers;
  std::atomic<bool> stopped{false};
  std::mutex shutdown_mutex;
};

AsioRuntime::AsioRuntime(AsioRuntimeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->blocking = std::make_unique<asio::thread_pool>(options.blocking_threads == 0 ? 1 : options.blocking_threads);
  for (std::size_t i = 0; i < options.blocking_threads; ++i) {
    asio::post(*impl_->blocking, [] { name_this_thread("brindlex-block"); });
  }
  const std::size_t workers = options.worker_threads == 0 ? 1 : options.worker_threads;
  for (std::size_t i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([io = &impl_->io] {
      name_this_thread("brindlex-async");
      for (;;) {
        try {
          io->run();
          return;
        } catch (...) {
          // run_guarded catches task exceptions; anything else just keeps the worker alive.
        }
      }
    });
  }
}

AsioRuntime::~AsioRuntime() { shutdown(); }

// Running jobs are waited for, queued ones are dropped. Must not be called from a worker or pool
// thread, which would have to join itself. A second call does nothing.
void AsioRuntime::shutdown() {
  std::lock_guard lock(impl_->shutdown_mutex);
  if (impl_->stopped.exchange(true)) return;
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& worker : impl_->workers) {
    if (worker.joinable()) worker.join();
  }
  impl_->blocking->stop();
  impl_->blocking->join();
}

void AsioRuntime::spawn(std::function<void()> task) {
  if (impl_->stopped.load()) return;
  asio::post(impl_->io, [task = std::move(task)] { run_guarded(task); });
}

void AsioRuntime::spawn_blocking(std::function<void()> job) {
  if (impl_->stopped.load()) return;
  asio::post(*impl_->blocking, [job = std::move(job)] { run_guarded(job); });
}

std::shared_ptr<TimerHandle> AsioRuntime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<AsioTimer>(impl_->io);
  if (impl_->stopped.load()) {
    timer->cancelled.store(true);
    return timer;
  }
  std::lock_guard lock(timer->mutex);
  timer->timer.expires_after(delay);
  // The handler holds the timer, so a caller may drop the handle and the task still runs.
  timer->timer.async_wait([timer, task = std::move(task)](const std::error_code& error) {
    // A wait that expired just before cancel() arrives without an error; the flag catches it. A
    // task already past this check runs to its end.
    if (error || timer->cancelled.load()) return;
    run_guarded(task);
  });
  return timer;
}

}  // namespace brindlex::platform
