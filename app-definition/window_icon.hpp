#pragma once

#include <cstdint>
#include <span>

namespace pelmora::app_definition {

inline constexpr std::uint32_t window_icon_size = 32;

// The application icon at 32 x 32: rows top to bottom, RGBA, 8 bits a channel, not
// premultiplied. Drawn when the program is built (window_icon.cpp is generated).
std::span<const std::uint8_t, window_icon_size * window_icon_size * 4> window_icon_rgba();

} // namespace pelmora::app_definition
