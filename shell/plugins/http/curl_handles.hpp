#pragma once

#include "shell/curl_handles.hpp"

namespace shell::plugins::http {

// curl_global_init is not thread-safe on every build; every user calls this first.
void ensure_curl_initialised();

} // namespace shell::plugins::http
