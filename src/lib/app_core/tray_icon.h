#pragma once
// The tray icon: a 32 x 32 RGBA PNG compiled into the program (icons/32x32.png).
#include <cstdint>
#include <span>

namespace brindlex {

std::span<const std::uint8_t> tray_icon_png();

}  // namespace brindlex
