#pragma once

#include <source_location>

#include "shell/definition.hpp"

namespace pelmora::app_definition {

// The complete application definition, built from compiled-in constants. Reads nothing at run
// time. The two values it converts (development server URL, version) cannot fail as written;
// if one did, the failure is reported at `at` (the caller's position) and shell::Failure thrown.
shell::Definition build(std::source_location at = std::source_location::current());

} // namespace pelmora::app_definition
