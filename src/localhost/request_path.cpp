/*
 * Cuts the path out of an HTTP request target while checking the target against URI syntax.
 * path_of strips scheme and authority from the front, then splits off query and fragment, and
 * gives up at the first piece that breaks the syntax. It works on views into the caller's target,
 * and request_path makes the string that is returned.
 */
#include "request_path.hpp"

#include <cctype>
#include <optional>

#include "shell/percent_decoding.hpp"

namespace pelmora::localhost {
namespace {

bool is_unreserved_or_sub_delim(char c) {
  // The cast is needed because isalnum is undefined for negative values, which bytes above 0x7F
  // become where char is signed.
  if (std::isalnum(static_cast<unsigned char>(c)))
    return true;
  switch (c) {
  case '-':
  case '.':
  case '_':
  case '~':
  case '!':
  case '$':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '+':
  case ',':
  case ';':
  case '=':
    return true;
  default:
    return false;
  }
}

// True when every character of `s` is a pchar, a percent-encoded octet or one of `extra`.
bool all_valid(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (!shell::percent_escape_at(s.substr(i)))
        return false;
      // Skips the two hex digits, and the loop's own step passes the "%": in "%2e/" the next
      // character checked is "/".
      i += 2;
      continue;
    }
    if (is_unreserved_or_sub_delim(c) || c == ':' || c == '@' || extra.find(c) != extra.npos)
      continue;
    return false;
  }
  return true;
}

bool valid_authority(std::string_view a) {
  // An IP literal is the only place brackets may appear.
  if (auto open = a.find('['); open != a.npos) {
    auto close = a.find(']', open);
    if (close == a.npos)
      return false;
    std::string_view literal = a.substr(open + 1, close - open - 1);
    for (char c : literal)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.' &&
          !is_unreserved_or_sub_delim(c))
        return false;
    // For "[::1]:80" the literal is "::1" and ":80" is checked here.
    return all_valid(a.substr(0, open), "") && all_valid(a.substr(close + 1), "");
  }
  return all_valid(a, "");
}

std::optional<std::string_view> path_of(std::string_view t) {
  // scheme ":" — a scheme starts with a letter and holds letters, digits, "+", "-" and ".".
  if (auto colon = t.find(':'); colon != t.npos && colon > 0 &&
                                std::isalpha(static_cast<unsigned char>(t[0])) &&
                                t.substr(0, colon).find_first_of("/?#") == t.npos) {
    for (char c : t.substr(0, colon))
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
        return std::nullopt;
    t.remove_prefix(colon + 1);
  }
  // Two leading slashes always start an authority, so "//a/b" yields "/b".
  if (t.starts_with("//")) {
    t.remove_prefix(2);
    auto end = t.find_first_of("/?#");
    if (!valid_authority(t.substr(0, end)))
      return std::nullopt;
    t = end == t.npos ? std::string_view() : t.substr(end);
  }
  auto path_end = t.find_first_of("?#");
  std::string_view path = t.substr(0, path_end);
  std::string_view rest = path_end == t.npos ? std::string_view() : t.substr(path_end);
  if (!all_valid(path, "/"))
    return std::nullopt;
  // Query and fragment: pchar, "/" and "?"; one "#" at most.
  auto hash = rest.find('#');
  // The leading "?" is a delimiter and is dropped. In "?a#b#c" the query is "a" and the fragment
  // "b#c", whose second "#" fails below.
  if (!all_valid(rest.substr(0, hash).substr(rest.starts_with('?') ? 1 : 0), "/?"))
    return std::nullopt;
  if (hash != rest.npos && !all_valid(rest.substr(hash + 1), "/?"))
    return std::nullopt;
  return path;
}

} // namespace

std::string request_path(std::string_view target) {
  auto path = path_of(target);
  if (!path)
    return std::string(target);
  if (path->empty())
    return "/";
  return std::string(*path);
}

} // namespace pelmora::localhost
