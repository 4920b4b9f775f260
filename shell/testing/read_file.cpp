/*
 * Returns a file's bytes unchanged as one string; a path that cannot be opened gives an empty
 * string.
 */
#include "shell/testing/read_file.hpp"

#include <fstream>
#include <sstream>

namespace shell::testing {

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace shell::testing
