/*
 * Makes the secret that ties a page to the native side, builds it into the page's startup script,
 * and checks it on what the page sends back. The token from new_page_token goes into
 * bootstrap_script, and the same token must later be given to open_envelope or open_request_body,
 * which yield the message only when the token sent with it matches. No state is kept here between
 * calls, so the caller holds the token.
 */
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

// Differences are gathered over the whole length instead of returning at the first, so the time
// taken does not show where two equally long strings part.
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
    // getrandom may deliver fewer bytes than asked, so the next round goes on from `filled`.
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
    // High half first: 0xa3 becomes "a3", so the 32 bytes make 64 characters.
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

std::optional<std::string_view> open_request_body(std::string_view body, std::string_view token) {
  auto line = body.find('\n');
  if (line == std::string_view::npos || !same_secret(body.substr(0, line), token))
    return std::nullopt;
  // The view points into `body` and must not outlive it. Only the first newline splits, so the
  // message may hold more of them, and an empty message still counts as one.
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
