#pragma once
// What the dispatch reads of a page call's text that is not JSON.

#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// Stands for the operation of a call that could not be read; no operation has a NUL in its name.
inline constexpr std::string_view unreadable_call{"\0unreadable", 11};

// For a call text that does not parse: a call of `unreadable_call` under the text's top-level
// integer "id" when one comes before the point where the text stops being JSON (the page writes it
// first), so the caller gets an answer; otherwise a discarded value, which is never answered.
nlohmann::json unreadable_call_message(std::string_view text);

} // namespace shell
