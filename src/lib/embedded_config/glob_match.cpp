/*
 * Matches a glob against a whole text by decoding both to code points and walking them together.
 * On a mismatch it returns to the latest star and lets that star take one more character, so no
 * recursion is needed.
 */
#include "embedded_config/glob_match.h"

#include <optional>
#include <string>

#include "common/unicode_text.h"

namespace brindlex {
namespace {

// Matches one bracket expression starting at pattern[i] == '['. Sets `next` past it and
// returns whether `c` is in the set; returns nullopt when the bracket is not closed.
std::optional<bool> match_bracket(const std::u32string& p, std::size_t i, char32_t c, std::size_t& next) {
  std::size_t j = i + 1;
  bool negate = false;
  if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
    negate = true;
    ++j;
  }
  bool matched = false;
  bool first = true;
  // A "]" in first place is a member, not the end: "[]a]" accepts "]" or "a".
  while (j < p.size() && (first || p[j] != U']')) {
    first = false;
    char32_t lo = p[j];
    // A "-" just before the closing bracket is literal, so "[a-]" accepts "a" or "-". A reversed
    // range such as "z-a" accepts nothing.
    if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
      char32_t hi = p[j + 2];
      if (lo <= c && c <= hi) matched = true;
      j += 3;
    } else {
      if (c == lo) matched = true;
      ++j;
    }
  }
  if (j >= p.size()) return std::nullopt;
  next = j + 1;
  return matched != negate;
}

bool glob_match_chars(const std::u32string& p, const std::u32string& t) {
  std::size_t pi = 0, ti = 0;
  std::size_t star_p = std::u32string::npos, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size()) {
      if (p[pi] == U'*') {
        // The star first takes nothing. Only the latest star is remembered, since giving more text
        // to an earlier one cannot help.
        star_p = pi++;
        star_t = ti;
        continue;
      }
      if (p[pi] == U'?') {
        ++pi;
        ++ti;
        continue;
      }
      if (p[pi] == U'[') {
        std::size_t next = 0;
        if (auto in_set = match_bracket(p, pi, t[ti], next)) {
          if (*in_set) {
            pi = next;
            ++ti;
            continue;
          }
        } else if (t[ti] == U'[') {  // an unclosed bracket stands for itself
          ++pi;
          ++ti;
          continue;
        }
      } else if (p[pi] == t[ti]) {
        ++pi;
        ++ti;
        continue;
      }
    }
    if (star_p == std::u32string::npos) return false;
    // For "*ab" on "aab", "b" fails against the second "a"; the star takes the first "a" and
    // matching resumes there, successfully.
    pi = star_p + 1;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  return glob_match_chars(text::decode(pattern), text::decode(text));
}

}  // namespace brindlex
