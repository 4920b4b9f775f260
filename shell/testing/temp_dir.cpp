/*
 * Creates uniquely named temporary directories that are removed with their owner, and points HOME
 * at a fresh one for a test.
 */
#include "shell/testing/temp_dir.hpp"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace shell::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "shell-test-XXXXXX").string();
  // mkdtemp fills in the X's inside the buffer, so pattern holds the real path afterwards.
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void use_as_home(const std::filesystem::path &dir) {
  ::setenv("HOME", dir.c_str(), 1);
  for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    ::unsetenv(name);
}

std::filesystem::path fresh_home() {
  // Static, so a home outlives this call and is removed at program exit.
  static std::vector<std::unique_ptr<TempDir>> homes;
  const auto &made = homes.emplace_back(std::make_unique<TempDir>());
  use_as_home(made->path());
  return made->path();
}

} // namespace shell::testing
