#pragma once

#include <filesystem>
#include <string>

namespace shell::testing {

// The file's bytes as they are on disk; empty when it cannot be read.
std::string read_file(const std::filesystem::path &path);

} // namespace shell::testing
