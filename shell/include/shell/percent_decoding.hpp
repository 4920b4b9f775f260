#pragma once
// Percent-decoding of request paths, shared by every origin that serves the embedded files.

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The octet of the escape that `s` starts with ("%" and two hex digits), or nothing.
std::optional<unsigned char> percent_escape_at(std::string_view s);

// Every escape replaced by its octet; a "%" not followed by two hex digits stays as it is. The
// result may hold any bytes, invalid UTF-8 included.
std::string percent_decode(std::string_view in);

} // namespace shell
