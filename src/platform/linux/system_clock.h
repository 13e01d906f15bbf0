/*
 * Answers the Clock interface from the standard clocks: system time may be set back, steady time
 * never goes backwards.
 */
#pragma once
#include "platform/clock.h"

namespace brindlex::platform {

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace brindlex::platform
