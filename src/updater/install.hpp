#pragma once
// Replacing the installed bundle with a verified package's content.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::updater {

// Runs a program with arguments (no shell) and gives its exit status; -1 when it could not run.
using ProgramRunner = std::function<int(const std::vector<std::string> &argv)>;

// Waits for `argv` run by posix_spawn (argv[0] an absolute path).
int run_program(const std::vector<std::string> &argv);

// Renames `from` to `to`; 0 or the errno value.
using Mover =
    std::function<int(const std::filesystem::path &from, const std::filesystem::path &to)>;
int rename_path(const std::filesystem::path &from, const std::filesystem::path &to);

struct InstallOptions {
  // The identifier the bundle descriptor at the install location must name.
  std::string identifier;
  // The administrator's road when the bundle may not be moved: the fixed helper inside the
  // bundle, run through pkexec with the paths as arguments.
  std::string pkexec = "/usr/bin/pkexec";
  std::string helper_name = "pelmora-install-helper";
  ProgramRunner run_privileged = run_program;
  // How the bundles are moved (tests make it fail).
  Mover move = rename_path;
};

// {pkexec, <install location>/<helper>, <install location>, <staged>}.
std::vector<std::string> privileged_command(const InstallOptions &options,
                                            const std::filesystem::path &install_location,
                                            const std::filesystem::path &staged);

// Throws Error(not_a_bundle) unless `install_location` holds a bundle descriptor naming
// options.identifier.
void require_own_bundle(const std::filesystem::path &install_location,
                        const InstallOptions &options);

// Unpacks `package` and puts it in place of the bundle at `install_location`, which must hold a
// bundle descriptor naming options.identifier. The unpacked tree must be a bundle of the same
// identifier at `version` (the update record's, equal in the version order) whose program is an
// executable file, or nothing is moved (Error(wrong_package)). Staging folders are made beside
// the bundle, so the renames stay on its file system; when moving the new bundle in fails the old
// one is put back. One install at a time in the process: a second one fails at once
// (Error(busy)). Throws Error; on success the staging folders and the old bundle are gone and the
// bundle's time is touched.
void install_package(std::string_view package, const std::filesystem::path &install_location,
                     std::string_view version, const InstallOptions &options);

} // namespace pelmora::updater
