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
  // Closes the listening socket at once; connections in hand finish on their own threads.
  void stop_accepting();
  // stop_accepting, then waits for every thread (an idle kept-alive connection holds its thread
  // until its idle time runs out). Idempotent.
  void stop();

private:
  class Http;
  std::unique_ptr<Http> http_;
  std::uint16_t port_ = 0;
  std::atomic<bool> loop_done_{false};
  std::thread loop_;
};

} // namespace pelmora::localhost
