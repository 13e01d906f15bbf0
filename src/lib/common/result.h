#pragma once
// Results as values: a failure carries the one user-facing sentence, unchanged.
#include <expected>
#include <string>
#include <utility>

namespace brindlex {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace brindlex

// Early return of a failure: BRINDLEX_TRY(auto x, expr) or BRINDLEX_TRY_VOID(expr).
#define BRINDLEX_CONCAT_INNER(a, b) a##b
#define BRINDLEX_CONCAT(a, b) BRINDLEX_CONCAT_INNER(a, b)
#define BRINDLEX_TRY(decl, expr)                                        \
  auto BRINDLEX_CONCAT(try_result_, __LINE__) = (expr);                 \
  if (!BRINDLEX_CONCAT(try_result_, __LINE__))                          \
    return ::std::unexpected(std::move(BRINDLEX_CONCAT(try_result_, __LINE__)).error()); \
  decl = std::move(*BRINDLEX_CONCAT(try_result_, __LINE__))
#define BRINDLEX_TRY_VOID(expr)                                         \
  do {                                                                  \
    auto try_result_void_ = (expr);                                     \
    if (!try_result_void_) return ::std::unexpected(std::move(try_result_void_).error()); \
  } while (0)
