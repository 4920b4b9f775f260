#pragma once
// Parsing large JSON texts.

#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// What nlohmann::json::parse(text, nullptr, false) gives for `text` (a discarded value when it is
// not JSON), found several times faster for a large text: a SIMD parser reads it and the tree is
// built from what it read. Any text that parser refuses or reads otherwise (integers beyond 64
// bits, a byte order mark, nesting deeper than 1024) is parsed the plain way, so the two ways never
// differ in what they accept or give.
nlohmann::json parse_json(std::string_view text);

// Whether `text` is exactly the compact dump of the value it holds (members in name order, each
// written once, no blanks, the dump's own escapes and numbers), found without building the value.
// It is never true for another text, but may be false for a dump with a fraction, an exponent or
// an escaped control character in it. False for text that is not JSON.
bool is_compact_dump(std::string_view text);

} // namespace shell
