#pragma once
// A clock that stands still until moved. Starts at 2026-01-02 03:04:05 UTC (1767323045 s).
#include <chrono>
#include <mutex>

#include "platform/clock.h"

namespace brindlex::testing {

class FakeClock : public platform::Clock {
 public:
  std::chrono::system_clock::time_point system_now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;

  void set_system(std::chrono::system_clock::time_point t);
  void set_unix_seconds(long long seconds);  // may be negative (before 1970)
  void advance(std::chrono::nanoseconds d);  // moves both clocks

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point system_{std::chrono::seconds(1767323045)};
  std::chrono::steady_clock::time_point steady_{std::chrono::hours(1)};
};

}  // namespace brindlex::testing
