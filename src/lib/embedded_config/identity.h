/*
 * Defines the product name, identifier and version as compile-time constants that including code
 * shares.
 */
#pragma once
#include <string_view>

namespace brindlex {

inline constexpr std::string_view kProductName = "Brindlex";
inline constexpr std::string_view kIdentifier = "app.brindlex.desktop";
inline constexpr std::string_view kVersion = "0.4.7";

}  // namespace brindlex
