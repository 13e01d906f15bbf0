#pragma once
// Bounded waits for tests: they wait on a condition, never on the clock, and their bounds stretch
// with the machine's load so that a busy machine is not taken for a fault.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>

namespace brindlex::testing {

// `base` on an idle machine, longer on a busy one: times the load average per CPU this process may
// run on (from 1 to 8), or times the whole number in BRINDLEX_TEST_WAIT_FACTOR when that is set.
std::chrono::milliseconds wait_bound(std::chrono::milliseconds base);

// The failure of a wait for `what` that `bound` (stretched from `base`) did not see end.
::testing::AssertionResult wait_timed_out(std::string_view what, std::chrono::milliseconds base,
                                          std::chrono::milliseconds bound);

// How a wait_until checks: `bound` before wait_bound stretches it; `step` runs between checks
// (returning whether it had something to do); `pause` is slept between checks where there is no
// step or it had nothing to do (longer where a check is costly, such as one that starts a program).
struct Polling {
  std::chrono::milliseconds bound = std::chrono::seconds(5);
  std::function<bool()> step = {};
  std::chrono::milliseconds pause = std::chrono::milliseconds(5);
};

// Checks `done` until it holds. Fails, naming `what` ("the coordinator to stop"), once the
// stretched bound has passed.
::testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& done, const Polling& polling);
inline ::testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& done,
                                             std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  return wait_until(what, done, Polling{.bound = bound});
}

// Polling for work that answers on the default GLib main context: what is ready there runs
// between checks.
Polling turning_main_context(std::chrono::milliseconds bound = std::chrono::seconds(5));

// The same wait on a condition variable: `lock` holds the mutex `changed` is notified under, and
// `done` is checked with it held.
template <class Done>
::testing::AssertionResult wait_until(std::string_view what, std::condition_variable& changed,
                                      std::unique_lock<std::mutex>& lock, Done done,
                                      std::chrono::milliseconds base = std::chrono::seconds(5)) {
  const auto bound = wait_bound(base);
  if (changed.wait_for(lock, bound, done)) return ::testing::AssertionSuccess();
  return wait_timed_out(what, base, bound);
}

}  // namespace brindlex::testing
