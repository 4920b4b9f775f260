#pragma once
// URL patterns written as constructor strings ("https://*example.com", "http://localhost:*"),
// matched component by component against a parsed URL. Only "*" (and the glob characters of
// glob.hpp) carry meaning inside a component.
//
// Left-out components: port must be absent (or the scheme's default); path, query and fragment
// match anything when left out or empty, and so does a path of "/". Userinfo is never admitted.
// A host component of "*" followed directly by a name matches that name and its subdomains on a
// dot boundary, not any name that merely ends with the same letters.

#include <optional>
#include <string>
#include <string_view>

#include "url.hpp"

namespace shell {

class UrlPattern {
public:
  // Nothing when the text is not "<scheme>://<host>...".
  static std::optional<UrlPattern> parse(std::string_view text);

  bool matches(const ParsedUrl &url) const;
  bool matches(std::string_view url) const;

private:
  std::string scheme_, host_, port_, path_, query_, fragment_;
};

} // namespace shell
