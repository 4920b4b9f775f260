#pragma once
// A listening TCP socket, owned.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace pelmora::localhost {

class Listener {
public:
  Listener() = default;
  // Takes ownership of `fd`, a TCP socket that is bound (and possibly already listening).
  explicit Listener(int fd) : fd_(fd) {}
  Listener(Listener &&other) noexcept : fd_(other.release()) {}
  Listener &operator=(Listener &&other) noexcept;
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  ~Listener();

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // The local port, 0 when it cannot be read.
  std::uint16_t port() const;

private:
  int fd_ = -1;
};

// The loopback port, held on both loopback addresses: "localhost" may resolve to either, and a
// program that could listen on the other one would be served as our page. The server listens on
// 127.0.0.1; [::1] is bound without listening and without address reuse, which no other socket
// can share (a client there is refused at once and goes on to 127.0.0.1).
struct LoopbackPort {
  Listener serving; // 127.0.0.1:<port>, listening
  Listener held;    // [::1]:<port>; invalid where the system has no IPv6 loopback
  std::uint16_t port() const { return serving.port(); }
};

// Holds `port` on both addresses, or with 0 a port that is free on both. On failure, the system's
// error text.
std::variant<LoopbackPort, std::string> hold_loopback_port(std::uint16_t port);

// Resolves "<host>:<port>" and listens on the first address, in the resolver's order, that binds.
// On failure, the system's error text.
std::variant<Listener, std::string> listen_on(std::string_view host, std::uint16_t port);

} // namespace pelmora::localhost
