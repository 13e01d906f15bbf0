#pragma once
// The main thread's FIFO on the GLib main loop: one queue drained by an idle source, so jobs
// run one at a time in the order they were posted, after the current dispatch returns.
#include <memory>

#include "platform/main_thread.h"

namespace brindlex::platform {

class GlibMainThread final : public MainThread {
 public:
  // Binds to the thread that constructs it and to GLib's default main context.
  GlibMainThread();
  ~GlibMainThread() override;
  GlibMainThread(const GlibMainThread&) = delete;
  GlibMainThread& operator=(const GlibMainThread&) = delete;

  void post(std::function<void()> job) override;
  bool is_main_thread() const override;

  // Main thread: runs what is queued now (tests, shutdown); later posts are dropped after close().
  void drain();
  void close();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace brindlex::platform
