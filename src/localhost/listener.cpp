#include "listener.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmora::localhost {
namespace {

std::string system_error(int code) {
  return std::strerror(code) + std::string(" (os error ") + std::to_string(code) + ")";
}

} // namespace

Listener &Listener::operator=(Listener &&other) noexcept {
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

int Listener::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::uint16_t Listener::port() const {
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
