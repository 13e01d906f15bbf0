#pragma once
// Bounds that test builds may shorten or lengthen from the environment; release builds read no
// such setting.
#include <chrono>
#include <cstdlib>

namespace brindlex {

// `fallback`, or in a test build the positive whole number of milliseconds in the environment
// variable `name` when it holds one.
inline std::chrono::milliseconds test_bound(const char* name, std::chrono::milliseconds fallback) {
#ifdef BRINDLEX_TEST_HOOKS
  if (const char* value = std::getenv(name)) {
    char* end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#else
  (void)name;
#endif
  return fallback;
}

}  // namespace brindlex
