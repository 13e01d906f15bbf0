#pragma once
// Results as values: a failure carries the one user-facing sentence, unchanged. A result cannot
// be dropped unread: an ignored failure is a compile error (cast to void where that is meant).
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace brindlex {

// std::expected that must be used. Code that branches on why something failed gets an error
// type with a kind beside the message (for example platform::HttpFailure), never a comparison of
// the message text.
template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  Expected(const Base& other) : Base(other) {}
  Expected(Base&& other) : Base(std::move(other)) {}

  friend bool operator==(const Expected& a, const Expected& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

template <class T>
using Result = Expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace brindlex

// Early return of a failure: BRINDLEX_TRY(auto x, expr) or BRINDLEX_TRY_VOID(expr).
#define BRINDLEX_CONCAT_INNER(a, b) a##b
#define BRINDLEX_CONCAT(a, b) BRINDLEX_CONCAT_INNER(a, b)
#define BRINDLEX_TRY(decl, expr)                                                         \
  auto BRINDLEX_CONCAT(try_result_, __LINE__) = (expr);                                  \
  if (!BRINDLEX_CONCAT(try_result_, __LINE__))                                           \
    return ::std::unexpected(std::move(BRINDLEX_CONCAT(try_result_, __LINE__)).error()); \
  decl = std::move(*BRINDLEX_CONCAT(try_result_, __LINE__))
#define BRINDLEX_TRY_VOID(expr)                                                           \
  do {                                                                                    \
    auto try_result_void_ = (expr);                                                       \
    if (!try_result_void_) return ::std::unexpected(std::move(try_result_void_).error()); \
  } while (0)
