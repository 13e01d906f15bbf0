/*
 * Lets a test decide when time passes and when main-thread work happens, so session code runs
 * without sleeping. Tasks and blocking jobs run inside the call that spawns them, while delayed
 * ones wait in a map sorted by due time until advance() reaches them. Posted main-thread jobs wait
 * for run_all(). The timers and the shell's records sit behind mutexes, and their accessors return
 * copies or counts, so a test can look while other threads still add.
 */
#pragma once
// Test doubles for the session tests: a runtime whose timers run when the test advances its
// clock, a main thread that queues jobs until the test runs them, and a shell that records events.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/main_thread.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "support/job_queue.h"

namespace brindlex::testing {

class ManualRuntime : public platform::Runtime {
 public:
  void spawn(std::function<void()> task) override { task(); }
  void spawn_blocking(std::function<void()> job) override { job(); }
  std::shared_ptr<platform::TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> task) override {
    auto handle = std::make_shared<Handle>();
    std::lock_guard lock(mutex_);
    // The key is the due time, and a multimap keeps timers with equal keys in the order they were
    // added. The handle is shared with the caller, so a cancel is seen here later, and dropping
    // the returned handle does not cancel anything.
    timers_.emplace(now_ + delay, Timer{std::move(task), handle});
    return handle;
  }

  // Moves the clock forward, running every timer that falls due, in order.
  void advance(std::chrono::milliseconds by) {
    std::chrono::milliseconds until;
    {
      std::lock_guard lock(mutex_);
      until = now_ + by;
    }
    while (true) {
      Timer timer;
      {
        std::lock_guard lock(mutex_);
        auto first = timers_.begin();
        if (first == timers_.end() || first->first > until) {
          now_ = until;
          return;
        }
        // The clock stands at the timer's own due time while its task runs, so a task that re-arms
        // itself counts from there. With a 10 ms timer that re-arms, advance(25ms) from 0 runs it
        // at 10 and 20, leaves the one for 30 and ends at 25.
        now_ = first->first;
        timer = std::move(first->second);
        timers_.erase(first);
      }
      // Run after the lock is released, because a task may call after() or pending(), which take
      // the same non-recursive mutex.
      if (!timer.handle->cancelled) timer.task();
    }
  }

  // Cancelled timers count too until their due time, since cancel() only sets a flag.
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
  }

 private:
  struct Handle : platform::TimerHandle {
    void cancel() override { cancelled = true; }
    bool cancelled = false;
  };
  struct Timer {
    std::function<void()> task;
    std::shared_ptr<Handle> handle;
  };
  mutable std::mutex mutex_;
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, Timer> timers_;
};

class QueuedMainThread : public platform::MainThread {
 public:
  void post(std::function<void()> job) override { jobs_.push(std::move(job)); }
  bool is_main_thread() const override { return false; }
  void run_all() { (void)jobs_.run_all(); }

 private:
  JobQueue jobs_;
};

class EventShell : public platform::Shell {
 public:
  void emit_to_all(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::string(payload));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool has_window(std::string_view) const override { return true; }
  bool show_window(std::string_view label) override { return note("show", label); }
  // Recorded as "show" like show_window, so window_calls() does not tell the two apart.
  bool show_window_inactive(std::string_view label) override { return note("show", label); }
  bool hide_window(std::string_view label) override { return note("hide", label); }
  // "show hud", "hide hud", … in order.
  std::vector<std::string> window_calls() const {
    std::lock_guard lock(mutex_);
    return window_calls_;
  }
  bool unminimize_window(std::string_view) override { return true; }
  bool focus_window(std::string_view) override { return true; }
  bool move_window(std::string_view, std::int32_t, std::int32_t) override { return true; }
  bool window_active(std::string_view) const override { return true; }
  void notify_user(std::string_view) override {}
  Status realize_window(std::string_view) override { return {}; }
  Status make_window_overlay(std::string_view) override { return {}; }
  Status make_window_click_through(std::string_view) override { return {}; }
  std::optional<platform::MonitorInfo> monitor_at_cursor() override { return std::nullopt; }
  std::optional<platform::MonitorInfo> monitor_of_window(std::string_view) override { return std::nullopt; }
  std::optional<platform::MonitorInfo> primary_monitor() override { return std::nullopt; }
  void request_exit(int) override {}

 private:
  bool note(std::string_view what, std::string_view label) {
    std::lock_guard lock(mutex_);
    window_calls_.push_back(std::string(what) + " " + std::string(label));
    return true;
  }
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> window_calls_;
};

}  // namespace brindlex::testing
