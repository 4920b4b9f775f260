#include "launcher_rule.hpp"

#include <array>

namespace shell::plugins {

bool may_launch(std::string_view address) {
  // Read by hand, not by a regular expression: a backtracking matcher recurses once per character
  // and a long address from the page would exhaust the stack.
  static constexpr std::array<std::string_view, 4> schemes{"mailto:", "tel:", "http://",
                                                           "https://"};
  for (std::string_view scheme : schemes) {
    if (!address.starts_with(scheme))
      continue;
    const std::string_view rest = address.substr(scheme.size());
    // One or more word characters, then at least one more character of any kind: the first word
    // character and anything after it will do.
    if (rest.size() < 2)
      return false;
    const char first = rest.front();
    return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') ||
           (first >= '0' && first <= '9') || first == '_';
  }
  return false;
}

} // namespace shell::plugins
