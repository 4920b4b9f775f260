#pragma once

#include <string>
#include <string_view>

namespace pelmora::localhost {

// The path to look up for a request target: the target read as a URI reference, its path without
// query or fragment, "/" when empty. A target that is no URI reference is taken whole, query and
// all. The result is still percent-encoded.
std::string request_path(std::string_view target);

} // namespace pelmora::localhost
