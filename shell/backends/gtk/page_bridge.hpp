#pragma once
// The page end of the transport: who may post to the native side, and what they posted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <jsc/jsc.h>

namespace shell::gtk {

// A fresh secret for one web view: 32 bytes from the system's random source, as hex.
std::string new_page_token();

// Where on the embedded origin a page sends a call as a request body (see bootstrap.js).
inline constexpr std::string_view call_path = "/__shell/call";

// The top-frame bootstrap script with `token` and the call address on `scheme` built in.
std::string bootstrap_script(std::string_view token, std::string_view scheme);

// The message text of a posted envelope `{token, message}` carrying `token`; nothing for any
// other value (a frame without the token, a malformed post).
std::optional<std::string> open_envelope(JSCValue *value, std::string_view token);

// The message text of a call sent as a request body, "<token>\n<message>", carrying `token`;
// nothing for any other body.
std::optional<std::string_view> open_request_body(std::string_view body, std::string_view token);

} // namespace shell::gtk
