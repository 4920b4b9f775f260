/*
 * Parses a URL pattern into components and tests parsed URLs against them one at a time. Scheme
 * and host are lowered to meet parse_url's output. An empty stored component means it was left
 * out, which matches reads as "no port" for the port and as "anything" for path, query and
 * fragment.
 */
#include "url_pattern.hpp"

#include <algorithm>
#include <cctype>

#include "glob.hpp"

namespace shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool host_matches(std::string_view pattern, std::string_view host) {
  // Only "*name" is handled here; "*", "*.name" and "**" go to the glob.
  if (pattern.size() > 1 && pattern[0] == '*' && pattern[1] != '.' && pattern[1] != '*') {
    std::string_view name = pattern.substr(1);
    if (host == name)
      return true;
    // For "*example.com", "api.example.com" has a '.' at index 15 - 11 - 1 = 3 and matches, while
    // "badexample.com" has 'd' at index 2 and does not.
    return host.size() > name.size() && host.ends_with(name) &&
           host[host.size() - name.size() - 1] == '.';
  }
  return glob::match(pattern, host);
}

} // namespace

std::optional<UrlPattern> UrlPattern::parse(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0)
    return std::nullopt;
  UrlPattern p;
  p.scheme_ = lower(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);

  auto take = [&rest](std::string_view stops) {
    auto end = rest.find_first_of(stops);
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return piece;
  };
  p.host_ = lower(take(":/?#"));
  if (p.host_.empty())
    return std::nullopt;
  if (rest.starts_with(':')) {
    rest.remove_prefix(1);
    p.port_ = take("/?#");
  }
  if (!rest.empty() && rest[0] == '/')
    p.path_ = take("?#");
  if (rest.starts_with('?')) {
    rest.remove_prefix(1);
    p.query_ = take("#");
  }
  if (rest.starts_with('#'))
    p.fragment_ = rest.substr(1);
  if (p.path_ == "/")
    p.path_.clear();
  return p;
}

bool UrlPattern::matches(const ParsedUrl &url) const {
  if (!glob::match(scheme_, url.scheme) || url.has_userinfo)
    return false;
  if (!host_matches(host_, url.host))
    return false;
  if (port_.empty() ? !url.port.empty() : !glob::match(port_, url.port))
    return false;
  if (!path_.empty() && !glob::match(path_, url.path))
    return false;
  if (!query_.empty() && !glob::match(query_, url.query))
    return false;
  return fragment_.empty() || glob::match(fragment_, url.fragment);
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && matches(*parsed);
}

} // namespace shell
