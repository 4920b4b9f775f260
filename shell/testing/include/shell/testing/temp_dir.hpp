#pragma once
// Temporary directories and homes for tests: real files in a directory of their own, removed
// afterwards.

#include <filesystem>

namespace shell::testing {

// A new directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Points HOME at `dir` and clears the XDG base directories, so every per-user path an application
// reads falls below `dir`.
void use_as_home(const std::filesystem::path &dir);

// A new home for the next application this process builds, used as HOME at once. It lives until
// the process ends normally, since applications started from it may outlive the test's scope.
std::filesystem::path fresh_home();

} // namespace shell::testing
