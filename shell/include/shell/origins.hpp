#pragma once
// Which pages are the application's own: the one rule behind every trust the shell gives a page
// -- which page calls are read, which documents get the page token, where the main frame may go.
//
// Each origin is exact (scheme, host and port):
// - the embedded origin "<scheme>://localhost", which the shell serves from the asset table;
// - the loopback origin that the definition names (SecurityConfig::loopback_origin, such as
//   "http://localhost"), on the one port that the application's own server holds. Until the
//   application has said which port that is (App::set_loopback_port), no page there is ours.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace shell {

enum class PageOrigin { foreign, embedded, loopback };

class PageOrigins {
public:
  PageOrigins() = default;
  PageOrigins(const PageOrigins &) = delete;
  PageOrigins &operator=(const PageOrigins &) = delete;

  // Set once, before any page is judged. `loopback_origin` is "<scheme>://<host>" with no port,
  // path or user, or empty for none; anything else is an error.
  Result<void> configure(std::string embedded_scheme, std::string_view loopback_origin);
  // The port the application's server holds for the loopback origin. Any thread.
  void set_loopback_port(std::uint16_t port);

  // Any thread. A URL that does not parse, or that carries a user name, is foreign.
  PageOrigin classify(std::string_view url) const;
  bool is_own(std::string_view url) const { return classify(url) != PageOrigin::foreign; }

  // Scheme and host of each origin the definition names, the loopback one whether or not its port
  // is known yet: for filters that cannot tell ports apart (the port is then held to by classify).
  std::vector<std::pair<std::string, std::string>> scheme_hosts() const;

private:
  std::string embedded_scheme_;
  std::string loopback_scheme_;
  std::string loopback_host_;
  std::atomic<std::uint32_t> loopback_port_{0}; // 0: not held (yet)
};

} // namespace shell
