#pragma once
// fill_text("Command {} not found", name): each "{}" takes the next value, in order (texts,
// characters and integers). GCC 12's library has no <format>; this covers our messages.
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace brindlex {

namespace detail {

inline void append_value(std::string& out, std::string_view value) { out += value; }
inline void append_value(std::string& out, const std::string& value) { out += value; }
inline void append_value(std::string& out, const char* value) { out += value ? value : ""; }
inline void append_value(std::string& out, char value) { out += value; }
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append_value(std::string& out, T value) {
  out += std::to_string(value);
}

}  // namespace detail

template <class... Values>
std::string fill_text(std::string_view pattern, const Values&... values) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Values));
  auto place = [&](const auto& value) {
    const auto at = pattern.find("{}");
    if (at == std::string_view::npos) return;
    out += pattern.substr(0, at);
    detail::append_value(out, value);
    pattern.remove_prefix(at + 2);
  };
  (place(values), ...);
  out += pattern;
  return out;
}

}  // namespace brindlex
