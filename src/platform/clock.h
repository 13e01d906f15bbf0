#pragma once
#include <chrono>

namespace brindlex::platform {

// Wall-clock time for stamps and dates, monotonic time for intervals; injectable for tests.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

}  // namespace brindlex::platform
