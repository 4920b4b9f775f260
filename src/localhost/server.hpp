#pragma once
// The loopback HTTP server: answers every request for a path with the embedded file the lookup
// gives for it, whatever the method and the other headers, until it is stopped or destroyed.
//
// Threading: one thread carries every connection's bytes; a request whose head (and body) has
// arrived is set aside and put in one queue, which a fixed number of worker threads take from in
// order of arrival, so a slow answer (decoding the main script) never holds up a connection that
// happens to share a thread with it. No thread is made per connection: however many connections a
// local program opens, the thread count stays the same. The lookup is called from the workers,
// several at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "listener.hpp"
#include "shell/assets.hpp"

struct MHD_Daemon;

namespace pelmora::localhost {

using AssetLookup = std::function<std::optional<shell::ServedAsset>(std::string_view path)>;

// One per core, at least 2 and at most 8.
unsigned default_workers();

struct ServerLimits {
  // Threads looking answers up. Decoding the main script takes a few milliseconds of one core,
  // so one thread per core keeps a page's parallel requests from queueing behind one another.
  unsigned workers = default_workers();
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

  struct Exchange;
  class Queue;

private:
  AssetLookup lookup_;
  std::unique_ptr<Queue> queue_;
  std::uint16_t port_ = 0;
  MHD_Daemon *daemon_ = nullptr;
  bool accepting_ = true;
};

} // namespace pelmora::localhost
