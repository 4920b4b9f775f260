/*
 * Cuts version text from its tail inward: what follows the first '+' is build metadata, what
 * follows the first remaining '-' is the pre-release, and the rest must be three numbers. Taking
 * the build part off first matters because it may itself contain '-', as in "1.0.0+a-b", which has
 * no pre-release. A part that breaks its rule ends the parse with an error quoting the whole
 * input.
 */
#include "semver.hpp"

#include <charconv>
#include <string>

namespace pelmora::app_definition {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool parse_number(std::string_view s, std::uint64_t &out) {
  // Zero alone passes but "01" does not.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0'))
    return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // A number too large for 64 bits sets ec and is refused.
  return ec == std::errc() && end == s.data() + s.size();
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of a pre-release have no leading zero.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  while (true) {
    std::size_t dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    // An empty identifier covers "", "a..b" and a trailing dot as in "a.".
    if (id.empty() ||
        id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                             "abcdefghijklmnopqrstuvwxyz-") != std::string_view::npos) {
      return false;
    }
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0')
      return false;
    if (dot == std::string_view::npos)
      return true;
    s.remove_prefix(dot + 1);
  }
}

} // namespace

shell::Result<shell::SemVer> parse_semver(std::string_view text) {
  auto invalid = [&](std::string_view why) {
    return shell::Error{"invalid semantic version \"" + std::string(text) +
                        "\": " + std::string(why)};
  };
  shell::SemVer v;
  std::string_view rest = text;
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false))
      return invalid("bad build metadata");
    v.build = build;
    rest = rest.substr(0, plus);
  }
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, true))
      return invalid("bad pre-release");
    v.pre_release = pre;
    rest = rest.substr(0, dash);
  }
  std::size_t d1 = rest.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !parse_number(rest.substr(0, d1), v.major) ||
      !parse_number(rest.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(rest.substr(d2 + 1), v.patch)) {
    return invalid("expected MAJOR.MINOR.PATCH");
  }
  return v;
}

} // namespace pelmora::app_definition
