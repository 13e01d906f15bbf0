#pragma once
// Entry names of a large personal library, as the benchmarks and tests generate them: the digits
// of n, each spelled as one of ten syllables.
#include <array>
#include <cstddef>
#include <string>

namespace brindlex::testing {

inline std::string syllable_word(std::size_t n, const std::array<const char*, 10>& syllables) {
  std::string s;
  do {
    s += syllables[n % 10];
    n /= 10;
  } while (n > 0);
  return s;
}

// Mixed-case words with some non-ASCII letters, as a real vocabulary has ("Ka", "roKa", "vänMi").
inline std::string library_word(std::size_t n) {
  return syllable_word(n, {"Ka", "ro", "Mi", "tel", "vän", "su", "Prä", "lo", "den", "Quo"});
}

}  // namespace brindlex::testing
