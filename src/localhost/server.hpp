#pragma once
// The loopback HTTP server: answers every request for a path with the embedded file the lookup
// gives for it, on threads of its own, until it is stopped or destroyed.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "listener.hpp"
#include "shell/assets.hpp"

namespace pelmora::localhost {

using AssetLookup = std::function<std::optional<shell::ServedAsset>(std::string_view path)>;

class Server {
public:
  // Starts serving on `listener` at once; the lookup is called from connection threads.
  Server(Listener listener, AssetLookup lookup);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  std::uint16_t port() const { return port_; }
  // Stops accepting, lets the connections in hand finish, joins every thread. Idempotent.
  void stop();

private:
  class Http;
  std::unique_ptr<Http> http_;
  std::uint16_t port_ = 0;
  std::atomic<bool> loop_done_{false};
  std::thread loop_;
};

} // namespace pelmora::localhost
