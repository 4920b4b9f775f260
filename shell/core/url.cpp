/*
 * Splits a URL with libcurl and normalises the pieces so that other code can compare them as plain
 * strings. parse_url sets the text on a curl handle, reads each component through part, and gives
 * up if any read fails. Scheme and host are lowered and default ports dropped; the other
 * components keep the case curl returns.
 */
#include "url.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include "shell/curl_handles.hpp"

namespace shell {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The part's text, "" when the URL has none, nothing on any other failure.
std::optional<std::string> part(CURLU *u, CURLUPart which,
                                std::optional<CURLUcode> absent = std::nullopt) {
  char *raw = nullptr;
  // With no flags, curl leaves percent escapes encoded and reports a missing port instead of
  // filling in the scheme's default.
  CURLUcode rc = curl_url_get(u, which, &raw, 0);
  // Takes ownership before the returns below, so the string curl allocated is freed on every path.
  CurlString owned(raw);
  if (absent && rc == *absent)
    return std::string();
  if (rc != CURLUE_OK || !raw)
    return std::nullopt;
  return std::string(raw);
}

} // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  CurlUrl u(curl_url());
  if (!u)
    return std::nullopt;
  // curl_url_set needs a terminated string and must not see embedded NULs.
  if (text.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string owned(text);
  if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;

  ParsedUrl out;
  auto scheme = part(u.get(), CURLUPART_SCHEME, CURLUE_NO_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST, CURLUE_NO_HOST);
  auto user = part(u.get(), CURLUPART_USER, CURLUE_NO_USER);
  auto password = part(u.get(), CURLUPART_PASSWORD, CURLUE_NO_PASSWORD);
  auto port = part(u.get(), CURLUPART_PORT, CURLUE_NO_PORT);
  // No "absent" code is given, so any failure to read the path rejects the whole URL.
  auto path = part(u.get(), CURLUPART_PATH);
  auto query = part(u.get(), CURLUPART_QUERY, CURLUE_NO_QUERY);
  auto fragment = part(u.get(), CURLUPART_FRAGMENT, CURLUE_NO_FRAGMENT);
  if (!scheme || !host || !user || !password || !port || !path || !query || !fragment)
    return std::nullopt;
  // part turns a missing scheme or host into "", so these are refused here.
  if (scheme->empty() || host->empty())
    return std::nullopt;

  out.scheme = lower(*scheme);
  out.host = lower(*host);
  out.user = *user;
  out.password = *password;
  // "https://@host/" carries an (empty) userinfo too; look at the text for the '@'.
  out.has_userinfo = !user->empty() || !password->empty();
  if (auto sep = text.find("://"); sep != std::string_view::npos) {
    std::string_view rest = text.substr(sep + 3);
    out.has_userinfo |= rest.substr(0, rest.find_first_of("/?#")).find('@') != rest.npos;
  }
  out.port = *port;
  if ((out.scheme == "http" && out.port == "80") || (out.scheme == "https" && out.port == "443"))
    out.port.clear();
  out.path = *path;
  out.query = *query;
  out.fragment = *fragment;
  return out;
}

} // namespace shell
