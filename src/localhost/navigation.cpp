#include "navigation.hpp"

namespace pelmora::localhost {

std::string loopback_url(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

std::string navigation_script(std::uint16_t port) {
  // The URL is built from a number alone, so it can hold no quote to escape.
  return "window.location.replace('" + loopback_url(port) + "')";
}

} // namespace pelmora::localhost
