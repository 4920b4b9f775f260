#include "page_bridge.hpp"

#include <array>
#include <cerrno>
#include <stdexcept>
#include <sys/random.h>

#include <glib.h>

#include "bootstrap_source.hpp"
#include "embedded_scheme.hpp"
#include "gobject_ptr.hpp"

namespace shell::gtk {

namespace {

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<std::string> string_property(JSCValue *object, const char *name) {
  GObjectPtr<JSCValue> property{jsc_value_object_get_property(object, name)};
  if (!property || !jsc_value_is_string(property.get()))
    return std::nullopt;
  GCharPtr text{jsc_value_to_string(property.get())};
  if (!text)
    return std::nullopt;
  return std::string(text.get());
}

} // namespace

std::string new_page_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw std::runtime_error("no random source for the page token");
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 0xf]);
  }
  return token;
}

std::string bootstrap_script(std::string_view token, std::string_view scheme) {
  std::string script = bootstrap_source;
  auto fill = [&script](std::string_view placeholder, const std::string &value) {
    auto at = script.rfind(placeholder);
    if (at == std::string::npos)
      throw std::logic_error("bootstrap script has no " + std::string(placeholder) +
                             " placeholder");
    script.replace(at, placeholder.size(), value);
  };
  // Both are made here (hex, and the scheme's letters), so quoting them is all they need.
  fill("__SHELL_CALL_URL__", "\"" + std::string(scheme) + "://" + std::string(embedded_host) +
                                 std::string(call_path) + "\"");
  fill("__SHELL_TOKEN__", "\"" + std::string(token) + "\"");
  return script;
}

bool is_own_origin(std::string_view uri, std::string_view own_scheme) {
  std::string text(uri);
  GError *error = nullptr;
  GPtr<GUri, g_uri_unref> parsed{g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error)};
  if (!parsed) {
    g_clear_error(&error);
    return false;
  }
  const char *scheme = g_uri_get_scheme(parsed.get());
  const char *host = g_uri_get_host(parsed.get());
  if (!scheme || !host || g_uri_get_userinfo(parsed.get()))
    return false;
  const int port = g_uri_get_port(parsed.get());
  if (g_ascii_strcasecmp(scheme, std::string(own_scheme).c_str()) == 0)
    return g_ascii_strcasecmp(host, std::string(embedded_host).c_str()) == 0 && port == -1;
  if (g_ascii_strcasecmp(scheme, "http") == 0)
    return g_ascii_strcasecmp(host, "localhost") == 0 && port > 0;
  return false;
}

std::optional<std::string_view> open_request_body(std::string_view body, std::string_view token) {
  auto line = body.find('\n');
  if (line == std::string_view::npos || !same_secret(body.substr(0, line), token))
    return std::nullopt;
  return body.substr(line + 1);
}

std::optional<std::string> open_envelope(JSCValue *value, std::string_view token) {
  if (!value || !jsc_value_is_object(value))
    return std::nullopt;
  auto sent_token = string_property(value, "token");
  if (!sent_token || !same_secret(*sent_token, token))
    return std::nullopt;
  return string_property(value, "message");
}

} // namespace shell::gtk
