#pragma once
// Text that must be UTF-8 (decoded paths, served pages) made so without losing the valid parts.

#include <string>
#include <string_view>

namespace shell {

// UTF-8 with every ill-formed sequence replaced by U+FFFD, one per maximal invalid subpart.
std::string to_utf8_lossy(std::string_view in);

} // namespace shell
