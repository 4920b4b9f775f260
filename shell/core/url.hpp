#pragma once
// A URL split into its components by libcurl's parser, the same parser the HTTP client sends
// with, so that what a scope admits is what actually goes on the wire.

#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct ParsedUrl {
  std::string scheme;   // lower case
  std::string user;     // empty when absent
  std::string password; // empty when absent
  bool has_userinfo = false;
  std::string host; // lower case; IPv6 literals keep their brackets
  std::string port; // empty when absent or the scheme's default
  std::string path;
  std::string query;    // without '?'
  std::string fragment; // without '#'
};

// Nothing when the text is not an absolute URL with a host (or holds spaces or control
// characters). Schemes curl does not know are accepted.
std::optional<ParsedUrl> parse_url(std::string_view text);

} // namespace shell
