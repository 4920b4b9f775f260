#pragma once

#include <string_view>

namespace shell::plugins {

// Whether the program-launch service may hand `address` to the default program.
bool may_launch(std::string_view address);

} // namespace shell::plugins
