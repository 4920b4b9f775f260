#pragma once
// The loopback asset server as the shell plugin "localhost": serves the definition's embedded
// files at http://localhost:<port> from the moment the application is built.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "listener.hpp"
#include "server.hpp"
#include "shell/plugin.hpp"

namespace pelmora::localhost {

class Plugin : public shell::Plugin {
public:
  // Serves on the port `run` probed and kept.
  explicit Plugin(LoopbackPort port);
  // Holds `port` on both loopback addresses when the plugin starts.
  explicit Plugin(std::uint16_t port);
  ~Plugin() override;

  // Never fails: when the port cannot be held, the report "Unable to spawn server" goes to standard
  // error and the application runs on without the server. Once serving, tells the shell that
  // the loopback origin is ours on this port, and on no other.
  shell::Result<void> init(shell::App &app, const nlohmann::json &settings) override;
  void on_exit(shell::App &app) override;

  // The port served, once running.
  std::optional<std::uint16_t> port() const;

private:
  LoopbackPort held_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
};

// Builds a lookup over the definition's embedded files and policy.
AssetLookup definition_lookup(const shell::Definition &definition);

} // namespace pelmora::localhost
