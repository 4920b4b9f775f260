#pragma once
// Where the setup step moves the main web view: the loopback origin our server owns.

#include <cstdint>
#include <string>

namespace pelmora::localhost {

// "http://localhost:<port>", the port in plain decimal and nothing after it.
std::string loopback_url(std::uint16_t port);
// "window.location.replace('<loopback url>')": the start page leaves no history entry.
std::string navigation_script(std::uint16_t port);

} // namespace pelmora::localhost
