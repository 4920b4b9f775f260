#pragma once
// Glob patterns over a whole text: "*" any run of characters ("/" included), "?" one character,
// "[...]" a character class ("[!...]" or "[^...]" negated, "a-z" ranges). Byte-wise.

#include <string_view>

namespace shell::glob {

bool match(std::string_view pattern, std::string_view text);

} // namespace shell::glob
