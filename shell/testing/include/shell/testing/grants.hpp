#pragma once
// Capability grants for a test application whose page lives in window "main".

#include <memory>
#include <string>
#include <vector>

#include "shell/capabilities.hpp"

namespace shell::testing {

// Every operation named is granted to window "main" on both calling origins (the embedded one and
// the loopback one), with no scope.
std::shared_ptr<Grants> grants_for(const std::vector<std::string> &ops);

} // namespace shell::testing
