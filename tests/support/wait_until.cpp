/*
 * Polls a condition until it holds or a deadline passes, and turns a timeout into a test failure
 * that names what was awaited. The load is read once, at the start of a wait, so later changes do
 * not move the deadline.
 */
#include "support/wait_until.h"

#include <glib.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace brindlex::testing {
namespace {

constexpr double kMostFactor = 8;

// A forced factor is not capped, and "3x" or "0" falls through to the measured load. On 4 CPUs, a
// load of 12 gives 3, a load of 2 gives 1 and a load of 64 is cut to 8.
double load_factor() {
  if (const char* forced = std::getenv("BRINDLEX_TEST_WAIT_FACTOR")) {
    char* end = nullptr;
    const long factor = std::strtol(forced, &end, 10);
    if (end != forced && *end == '\0' && factor > 0) return static_cast<double>(factor);
  }
  double load = 0;
  if (std::ifstream loadavg("/proc/loadavg"); !(loadavg >> load)) return 1;
  cpu_set_t usable;
  CPU_ZERO(&usable);
  const int cpus = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
  return std::clamp(load / std::max(cpus, 1), 1.0, kMostFactor);
}

}  // namespace

std::chrono::milliseconds wait_bound(std::chrono::milliseconds base) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(base.count() * load_factor()));
}

::testing::AssertionResult wait_timed_out(std::string_view what, std::chrono::milliseconds base,
                                          std::chrono::milliseconds bound) {
  return ::testing::AssertionFailure() << "timed out after " << bound.count() << " ms (" << base.count()
                                       << " ms stretched for the machine's load) waiting for " << what;
}

::testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& done,
                                      const Polling& polling) {
  const auto bound = wait_bound(polling.bound);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition is checked before the clock, so one that came true during the last pause still
  // succeeds.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return wait_timed_out(what, polling.bound, bound);
    if (!polling.step || !polling.step()) std::this_thread::sleep_for(polling.pause);
  }
  return ::testing::AssertionSuccess();
}

// FALSE keeps the iteration from blocking when nothing is ready, so the deadline is still checked.
Polling turning_main_context(std::chrono::milliseconds bound) {
  return {.bound = bound,
          .step = [] { return g_main_context_iteration(nullptr, FALSE) != FALSE; },
          .pause = std::chrono::milliseconds(1)};
}

}  // namespace brindlex::testing
