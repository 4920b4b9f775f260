#pragma once
// Reason phrases of HTTP status codes, for anything that reports a status to a person.

#include <string_view>

namespace shell::plugins::http {

// The standard reason phrase of an HTTP status code, or "" for a code without one.
std::string_view status_text(long status);

} // namespace shell::plugins::http
