#pragma once
// The default window icon: 32 x 32 pixels, top row first, 4 bytes a pixel (red, green, blue,
// alpha): a dark navy square with rounded, transparent corners and "vestriel" in small
// letters across its middle.

#include <array>
#include <cstdint>

namespace platform::shell {

inline constexpr int kIconSize = 32;

std::array<std::uint8_t, kIconSize * kIconSize * 4> window_icon_pixels();

}
