#pragma once
// The loopback HTTP server: answers every request for a path with the embedded file the lookup
// gives for it, whatever the method and the other headers, until it is stopped or destroyed.
//
// Threading: a fixed number of worker threads, each waiting on its own share of the connections;
// no thread is made per connection, so however many connections a local program opens, the thread
// count stays the same. The lookup is called from the workers, several at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "listener.hpp"
#include "shell/assets.hpp"

struct MHD_Daemon;

namespace pelmora::localhost {

using AssetLookup = std::function<std::optional<shell::ServedAsset>(std::string_view path)>;

struct ServerLimits {
  // Threads answering requests. Decoding the main script takes about a millisecond, so a few
  // threads keep a page's parallel requests from queueing behind one another.
  unsigned workers = 4;
  // Connections held at once; further ones wait in the system's queue until one is closed. Kept
  // well below the process's file limit so that connections never starve the rest of the
  // application of file descriptors.
  unsigned max_connections = 256;
  // A connection on which nothing arrives or leaves for this long is closed.
  std::chrono::seconds idle_timeout{10};
};

class Server {
public:
  // Starts serving on `listener` at once. Throws std::runtime_error when the HTTP layer cannot
  // start (no threads to be had).
  Server(Listener listener, AssetLookup lookup, ServerLimits limits = {});
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  std::uint16_t port() const { return port_; }
  // Closes the listening socket at once, so the port is free; connections in hand are still
  // answered until stop().
  void stop_accepting();
  // Closes every connection and ends the workers. Idempotent.
  void stop();

private:
  AssetLookup lookup_;
  std::uint16_t port_ = 0;
  MHD_Daemon *daemon_ = nullptr;
  bool accepting_ = true;
};

} // namespace pelmora::localhost
