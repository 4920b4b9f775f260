/*
 * Initialises libcurl once per process; a failed attempt throws, and the next call tries again.
 */
#include "curl_handles.hpp"

#include <stdexcept>

namespace shell::plugins::http {

void ensure_curl_initialised() {
  static const bool done = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("cannot initialise libcurl");
    return true;
  }();
  (void)done;
}

} // namespace shell::plugins::http
