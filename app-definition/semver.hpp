#pragma once

#include <string_view>

#include "shell/definition.hpp"
#include "shell/result.hpp"

namespace pelmora::app_definition {

// Strict semantic version text: MAJOR.MINOR.PATCH[-PRE][+BUILD], no leading zeros in numbers.
shell::Result<shell::SemVer> parse_semver(std::string_view text);

} // namespace pelmora::app_definition
