#pragma once
// The embedded origin: a custom URI scheme whose requests are answered from the asset table.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/assets.hpp"

namespace shell::gtk {

// The embedded origin is "<scheme>://localhost".
inline constexpr std::string_view embedded_host = "localhost";

// The request path (still percent-encoded) of a URI on the embedded origin of `scheme`:
// everything after the origin up to the first "?" or "#". Nothing for any other origin.
std::optional<std::string> embedded_request_path(std::string_view uri, std::string_view scheme);

// Registers `scheme` on `context` as secure and CORS-enabled and serves it from `assets`,
// adding the policy header built from `csp` (none: no header) to every HTML page.
void register_embedded_scheme(WebKitWebContext *context, std::string scheme,
                              std::shared_ptr<const AssetTable> assets,
                              std::optional<std::string> csp);

} // namespace shell::gtk
