/*
 * Opens listening TCP sockets and keeps each descriptor in an owner that closes it. For the
 * loopback port, an IPv4 socket is opened first, and the port it received is then claimed on the
 * IPv6 loopback, with new attempts when that one is taken. listen_on() instead walks the
 * resolver's addresses until one works. Errors travel as codes inside the file and leave it as
 * text.
 */
#include "listener.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmora::localhost {
namespace {

// On Linux, code 98 gives "Address already in use (os error 98)".
std::string system_error(int code) {
  return std::strerror(code) + std::string(" (os error ") + std::to_string(code) + ")";
}

// 127.0.0.1:<port> with address reuse (a listening socket shares its port with nobody), listening.
std::variant<Listener, int> listen_ipv4_loopback(std::uint16_t port) {
  Listener sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid())
    return errno;
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The chain stops at the first call that fails, so errno belongs to that call. It is read into
  // the result before sock's destructor closes the socket.
  if (::setsockopt(sock.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(sock.fd(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(sock.fd(), 128) != 0)
    return errno;
  return sock;
}

// [::1]:<port>, bound only. Without SO_REUSEADDR no other socket can bind it, even with the
// option, and neither can one on [::]. An invalid Listener where there is no IPv6 loopback.
std::variant<Listener, int> hold_ipv6_loopback(std::uint16_t port) {
  Listener sock(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A system without IPv6 is no failure: the result is then an empty Listener, not an error code.
  // The same goes for a missing ::1 address at the bind below.
  if (!sock.valid())
    return errno == EAFNOSUPPORT ? std::variant<Listener, int>(Listener()) : errno;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(port);
  addr.sin6_addr = in6addr_loopback;
  if (::bind(sock.fd(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
    return errno == EADDRNOTAVAIL ? std::variant<Listener, int>(Listener()) : errno;
  return sock;
}

// Ports the kernel hands out that turn out taken on ::1 are tried again, this many times.
constexpr int any_port_attempts = 64;

} // namespace

std::variant<LoopbackPort, std::string> hold_loopback_port(std::uint16_t port) {
  // The refused ports stay bound until we are done, so the kernel does not hand them out again.
  std::vector<Listener> refused;
  int error = EADDRINUSE;
  // A given port gets one attempt, since trying again would only ask for the same one.
  for (int attempt = 0; attempt < (port == 0 ? any_port_attempts : 1); ++attempt) {
    auto v4 = listen_ipv4_loopback(port);
    if (auto *code = std::get_if<int>(&v4))
      return system_error(*code);
    auto &serving = std::get<Listener>(v4);
    // The port is read back from the socket, because with port 0 only the kernel knows the number.
    // If it gave 40001 and ::1 has that taken, the IPv4 socket goes to refused and the next round
    // gets another number.
    auto v6 = hold_ipv6_loopback(serving.port());
    if (auto *held = std::get_if<Listener>(&v6))
      return LoopbackPort{std::move(serving), std::move(*held)};
    error = std::get<int>(v6);
    // Only a taken port is worth another attempt; any other error would not depend on the number.
    if (error != EADDRINUSE)
      break;
    refused.push_back(std::move(serving));
  }
  return system_error(error);
}

Listener &Listener::operator=(Listener &&other) noexcept {
  // Without this check, a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0)
    ::close(fd_);
}

// Gives up ownership without closing. The -1 left behind keeps the destructor from closing a
// descriptor that now belongs to the caller.
int Listener::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::uint16_t Listener::port() const {
  // Large enough for either address family; the family field then tells which structure to read.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return 0;
  if (addr.ss_family == AF_INET)
    return ntohs(reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port);
  return 0;
}

std::variant<Listener, std::string> listen_on(std::string_view host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  const std::string host_text(host), port_text = std::to_string(port);
  if (int rc = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &found); rc != 0)
    return std::string(::gai_strerror(rc));
  // Frees the resolver's list on every way out of the function.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

  std::string last_error = "no address to bind";
  for (addrinfo *ai = found; ai; ai = ai->ai_next) {
    Listener sock(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (!sock.valid()) {
      last_error = system_error(errno);
      continue;
    }
    int yes = 1;
    ::setsockopt(sock.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // A socket that fails here is closed at the end of its round, and the error kept is that of
    // the last address tried.
    if (::bind(sock.fd(), ai->ai_addr, ai->ai_addrlen) != 0 ||
        ::listen(sock.fd(), SOMAXCONN) != 0) {
      last_error = system_error(errno);
      continue;
    }
    return sock;
  }
  return last_error;
}

} // namespace pelmora::localhost
