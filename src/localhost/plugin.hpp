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
  // Serves on a socket already bound to the port (the one `run` probed and kept).
  explicit Plugin(Listener listener);
  // Binds "localhost:<port>" when the plugin starts.
  explicit Plugin(std::uint16_t port);
  ~Plugin() override;

  // Never fails: when no socket can be had, the report "Unable to spawn server" goes to standard
  // error and the application runs on without the server.
  shell::Result<void> init(shell::App &app, const nlohmann::json &settings) override;
  void on_exit(shell::App &app) override;

  // The port served, once running.
  std::optional<std::uint16_t> port() const;

private:
  Listener listener_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
};

// Builds a lookup over the definition's embedded files and policy.
AssetLookup definition_lookup(const shell::Definition &definition);

} // namespace pelmora::localhost
