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

// Resolves "<host>:<port>" and listens on the first address, in the resolver's order, that binds.
// On failure, the system's error text.
std::variant<Listener, std::string> listen_on(std::string_view host, std::uint16_t port);

} // namespace pelmora::localhost
