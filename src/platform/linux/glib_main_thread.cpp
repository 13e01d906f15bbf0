/*
 * Lets other threads queue jobs for the GLib main loop to run. Posting adds a job under the mutex
 * and installs a source only if none is pending; that source then drains the queue until it is
 * empty. The source shares ownership of the state, so a source still pending when the object is
 * destroyed finds it alive.
 */
#include "platform/linux/glib_main_thread.h"

#include <glib.h>

#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace brindlex::platform {

struct GlibMainThread::Impl {
  std::thread::id owner = std::this_thread::get_id();
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool scheduled = false;
  bool closed = false;

  // Runs the jobs queued now and those they post, one at a time.
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) {
          // Cleared under the same lock that saw the queue empty, so the next accepted post is
          // sure to add a new source.
          scheduled = false;
          return;
        }
        job = std::move(queue.front());
        queue.pop_front();
      }
      // The job runs unlocked, so it may post; its exceptions stop here because they must not
      // unwind through GLib's C frames.
      try {
        job();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "brindlex: a main-thread job failed: %s\n", error.what());
      } catch (...) {
        std::fputs("brindlex: a main-thread job failed\n", stderr);
      }
    }
  }
};

namespace {

struct IdleData {
  std::shared_ptr<GlibMainThread::Impl> impl;
};

}  // namespace

GlibMainThread::GlibMainThread() : impl_(std::make_shared<Impl>()) {}

GlibMainThread::~GlibMainThread() { close(); }

void GlibMainThread::post(std::function<void()> job) {
  bool schedule = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return;
    impl_->queue.push_back(std::move(job));
    if (!impl_->scheduled) {
      impl_->scheduled = true;
      schedule = true;
    }
  }
  if (!schedule) return;
  auto* data = new IdleData{impl_};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer user_data) -> gboolean {
        static_cast<IdleData*>(user_data)->impl->drain();
        return G_SOURCE_REMOVE;
      },
      data, [](gpointer user_data) { delete static_cast<IdleData*>(user_data); });
}

bool GlibMainThread::is_main_thread() const { return std::this_thread::get_id() == impl_->owner; }

void GlibMainThread::drain() { impl_->drain(); }

void GlibMainThread::close() {
  // Declared before the lock, so it is destroyed after the unlock: the destructor of something a
  // job captured can then call post without deadlock.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(impl_->mutex);
  impl_->closed = true;
  dropped.swap(impl_->queue);
}

}  // namespace brindlex::platform
