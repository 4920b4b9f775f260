#pragma once
// The media type an embedded file is served with.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Binary formats are known by their signature; text types, and anything an SVG name carries, by
// the name's extension (unknown ones as "text/html").
std::string media_type(std::string_view key, const std::vector<std::uint8_t> &body);

} // namespace shell
