#pragma once
// The "updater" plugin: holds the updater settings once registered, builds the configured updater
// on demand, and offers the page its check, download and install.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugin.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater/transport.hpp"

namespace pelmora::updater {

struct PluginOptions {
  // Default: the directory of the running bundle, derived from the running executable.
  std::optional<std::filesystem::path> install_location;
  std::string target_key; // "<target>-<arch>"
  std::uint64_t max_package_bytes = 0;
  TransportOptions transport;
  InstallOptions install; // the identifier is the definition's
};

// The build's settings: target key, size cap, user agent; in a test build also the fixture
// server's trust anchor and address and a verification key from the environment.
PluginOptions default_options();

// How many verified packages the updates that pages checked for hold in memory now. An update the
// page released ("resources:close") gives its package up.
std::size_t held_packages();

class UpdaterPlugin final : public shell::Plugin {
public:
  explicit UpdaterPlugin(PluginOptions options = default_options());

  // Reads {"endpoints": [https URLs], "pubkey": text}; refuses an endpoint that is not https.
  shell::Result<void> init(shell::App &app, const nlohmann::json &settings) override;

  // Throws Error (empty_endpoints, extract_path, io).
  ConfiguredUpdater configured() const;
  InstallOptions install_options() const;

private:
  PluginOptions options_;
  std::vector<std::string> endpoints_;
  std::string pubkey_;
  shell::SemVer current_version_;
  // As it was at start: an install moves the file /proc/self/exe names.
  std::string executable_;
};

} // namespace pelmora::updater
