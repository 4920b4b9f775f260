#pragma once
// The configured updater and the update check: ask each endpoint in turn for the release
// manifest and tell whether it names a release newer than the running one.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/definition.hpp"
#include "updater/transport.hpp"

namespace pelmora::updater {

struct ConfiguredUpdater {
  std::vector<std::string> endpoints;
  std::string pubkey;
  shell::SemVer current_version;
  std::string target; // "linux"
  std::string arch;   // "x86_64"
  std::filesystem::path install_location;
  HeaderList headers; // extra request headers
  TransportOptions transport;
  std::uint64_t max_package_bytes = 0;

  std::string target_key() const { return target + "-" + arch; }
};

struct UpdateRecord {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  std::string target;
  std::filesystem::path install_location;
  HeaderList headers;
  nlohmann::json manifest;
};

// The directory of the running bundle for the executable at `exe`: its parent, or two levels
// above that when the parent lies in "Contents/MacOS". Throws Error(extract_path).
std::filesystem::path install_location_for(const std::filesystem::path &exe);

// The endpoint with its template variables filled in, parsed again. Throws Error(url).
std::string request_url(const std::string &endpoint, const shell::SemVer &current,
                        const std::string &target, const std::string &arch);

// Nothing when no newer release is offered. Throws Error for the failures of the check.
std::optional<UpdateRecord> check(const ConfiguredUpdater &updater);

} // namespace pelmora::updater
