/*
 * Holds a wall time and a steady time that change only through the setters, under one mutex so
 * that tests may move them while other threads read.
 */
#include "support/fake_clock.h"

namespace brindlex::testing {

std::chrono::system_clock::time_point FakeClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_;
}

std::chrono::steady_clock::time_point FakeClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

// Leaves the steady clock alone, as a change of the wall clock does on a real system.
void FakeClock::set_system(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mutex_);
  system_ = t;
}

void FakeClock::set_unix_seconds(long long seconds) {
  set_system(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mutex_);
  // The casts cut off what is finer than the clock's own tick.
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

}  // namespace brindlex::testing
