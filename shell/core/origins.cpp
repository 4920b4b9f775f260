/*
 * Decides whether a URL belongs to the embedded pages, to the loopback server or to neither.
 * configure stores the two origins and set_loopback_port supplies the port separately; until that
 * port is nonzero, classify reports no URL as loopback. The comparisons rely on parse_url giving
 * lower-case schemes and hosts and dropping default ports.
 */
#include "shell/origins.hpp"

#include "url.hpp"

namespace shell {
namespace {

constexpr std::string_view embedded_host = "localhost";

// The port text parse_url gives for `port` on `scheme`: empty where it is the scheme's default.
std::string port_text(std::string_view scheme, std::uint32_t port) {
  // Must agree with parse_url's own default-port rule: port 80 on http gives "", while 8080 gives
  // "8080".
  if ((scheme == "http" && port == 80) || (scheme == "https" && port == 443))
    return {};
  return std::to_string(port);
}

} // namespace

Result<void> PageOrigins::configure(std::string embedded_scheme, std::string_view loopback_origin) {
  embedded_scheme_ = std::move(embedded_scheme);
  // Cleared before any check, so an empty or refused origin leaves no earlier loopback origin in
  // force.
  loopback_scheme_.clear();
  loopback_host_.clear();
  if (loopback_origin.empty())
    return {};
  auto parsed = parse_url(loopback_origin);
  const Error wrong{"the loopback origin \"" + std::string(loopback_origin) +
                    "\" is not <scheme>://<host>"};
  // A port written out, even the scheme's default that the parser drops, is not ours to name.
  std::string_view authority = loopback_origin.substr(loopback_origin.find("://") + 3);
  authority = authority.substr(0, authority.find('/'));
  // Colons inside an IPv6 literal are not port separators. In "[::1]" the last colon (2) comes
  // before the bracket (4), so no port is given; in "[::1]:80" the colon (5) comes after it.
  const auto colon = authority.rfind(':');
  const auto bracket = authority.rfind(']');
  const bool port_given =
      colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
  if (!parsed || port_given || parsed->has_userinfo || !parsed->port.empty() ||
      (parsed->path != "/" && !parsed->path.empty()) || !parsed->query.empty() ||
      !parsed->fragment.empty() || loopback_origin.find_first_of("?#") != std::string_view::npos)
    return wrong;
  // With a scheme of its own, each origin can be told apart by scheme alone.
  if (parsed->scheme == embedded_scheme_)
    return wrong;
  loopback_scheme_ = parsed->scheme;
  loopback_host_ = parsed->host;
  return {};
}

void PageOrigins::set_loopback_port(std::uint16_t port) { loopback_port_ = port; }

PageOrigin PageOrigins::classify(std::string_view url) const {
  auto parsed = parse_url(url);
  if (!parsed || parsed->has_userinfo)
    return PageOrigin::foreign;
  if (!embedded_scheme_.empty() && parsed->scheme == embedded_scheme_ &&
      parsed->host == embedded_host && parsed->port.empty())
    return PageOrigin::embedded;
  // Read once, so the zero test and the comparison see the same value.
  const std::uint32_t port = loopback_port_;
  if (port != 0 && !loopback_scheme_.empty() && parsed->scheme == loopback_scheme_ &&
      parsed->host == loopback_host_ && parsed->port == port_text(loopback_scheme_, port))
    return PageOrigin::loopback;
  return PageOrigin::foreign;
}

std::vector<std::pair<std::string, std::string>> PageOrigins::scheme_hosts() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!embedded_scheme_.empty())
    out.emplace_back(embedded_scheme_, std::string(embedded_host));
  if (!loopback_scheme_.empty())
    out.emplace_back(loopback_scheme_, loopback_host_);
  return out;
}

} // namespace shell
