#pragma once
// The capability grants compiled into Pelmora: which page calls may run, for window "main", from
// the embedded origin and from the loopback origin.

#include <memory>
#include <span>
#include <string_view>

#include "shell/capabilities.hpp"

namespace pelmora::app_definition {

enum class Granted {
  no,
  both,          // embedded origin and "http://localhost:*"
  embedded_only, // embedded origin only
};

struct Operation {
  std::string_view name; // "<service>:<operation>"
  Granted granted;
};

// Every operation the shell offers, granted or not, grouped by service.
std::span<const Operation> known_operations();

// `site_domain` is the video site's bare domain; the HTTP client may reach it and its
// subdomains over HTTPS only.
std::shared_ptr<const shell::Grants> make_grants(std::string_view site_domain);

// make_grants with the domain this build was configured with.
std::shared_ptr<const shell::Grants> make_grants();

} // namespace pelmora::app_definition
