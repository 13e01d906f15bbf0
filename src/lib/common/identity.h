#pragma once
#include <string_view>

namespace brindlex {

inline constexpr std::string_view kProductName = "Brindlex";
inline constexpr std::string_view kIdentifier = "app.brindlex.desktop";
// The program's version, "0.4.7" unless the build sets BRINDLEX_VERSION (version.cpp).
extern const std::string_view kVersion;

}  // namespace brindlex
