/*
 * Ties the loopback server's life to the shell's. A plugin starts from sockets already bound or
 * from a port number; init binds if needed and moves the serving socket into a Server, and on_exit
 * gives the port up. server_ stays null after a failed start, which is how port() knows to return
 * nothing.
 */
#include "plugin.hpp"

#include <source_location>
#include <stdexcept>

#include "shell/app.hpp"
#include "shell/failure.hpp"

namespace pelmora::localhost {

Plugin::Plugin(LoopbackPort port) : shell::Plugin("localhost"), held_(std::move(port)) {}

Plugin::Plugin(std::uint16_t port) : shell::Plugin("localhost"), port_(port) {}

Plugin::~Plugin() = default;

AssetLookup definition_lookup(const shell::Definition &definition) {
  // The closure keeps its own assets handle and policy text, since the server's workers call it
  // long after init has returned.
  return [assets = definition.assets, csp = definition.security.csp.value_or("")](
             std::string_view path) -> std::optional<shell::ServedAsset> {
    if (!assets)
      return std::nullopt;
    return shell::serve_asset(*assets, csp, path);
  };
}

shell::Result<void> Plugin::init(shell::App &app, const nlohmann::json &) {
  if (!held_.serving.valid()) {
    auto bound = hold_loopback_port(port_);
    if (auto *error = std::get_if<std::string>(&bound)) {
      shell::report_failure("Unable to spawn server", *error, std::source_location::current());
      return {};
    }
    held_ = std::move(std::get<LoopbackPort>(bound));
  }
  try {
    // Only the serving socket moves into the server; held_.held stays here until on_exit replaces
    // it.
    server_ =
        std::make_unique<Server>(std::move(held_.serving), definition_lookup(app.definition()));
  } catch (const std::runtime_error &e) {
    shell::report_failure("Unable to spawn server", e.what(), std::source_location::current());
    return {};
  }
  app.set_loopback_port(server_->port());
  return {};
}

void Plugin::on_exit(shell::App &) {
  if (server_)
    server_->stop_accepting(); // the port is free at once; waiting for idle connections would
                               // only hold up the exit or restart
  held_.held = Listener();
}

std::optional<std::uint16_t> Plugin::port() const {
  if (!server_)
    return std::nullopt;
  return server_->port();
}

} // namespace pelmora::localhost
