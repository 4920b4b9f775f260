/*
 * Answers WebKit's requests for the embedded origin. Registration hands WebKit a heap-allocated
 * state, and each request then arrives in one callback that reduces the URI to a path and either
 * passes it to the native call handler or looks it up among the assets. A URI outside the origin
 * or an unknown file finishes the request with an error.
 */
#include "embedded_scheme.hpp"

#include <libsoup/soup.h>

#include "gobject_ptr.hpp"
#include "native_window.hpp"
#include "page_bridge.hpp"

namespace shell::gtk {
namespace {

// One per registered scheme. WebKit carries it as the callback's user data and deletes it through
// the destroy function given at registration.
struct SchemeState {
  std::string scheme;
  std::shared_ptr<const AssetTable> assets;
  std::optional<std::string> csp;
};

// WebKit keeps its own copy of the error, so ours is freed here.
void finish_with_error(WebKitURISchemeRequest *request, GQuark domain, int code,
                       const char *message) {
  GError *error = g_error_new_literal(domain, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer(WebKitURISchemeRequest *request, gpointer data) {
  const auto &state = *static_cast<const SchemeState *>(data);
  const char *uri = webkit_uri_scheme_request_get_uri(request);
  auto path = embedded_request_path(uri ? uri : "", state.scheme);
  if (!path) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                      "not on the embedded origin");
    return;
  }
  // Tested before the asset lookup, so an asset stored under call_path would not be reached. The
  // native handler takes over finishing the request.
  if (*path == call_path) {
    NativeWebView::answer_call_request(request);
    return;
  }
  auto served = serve_asset(*state.assets, state.csp.value_or(""), *path);
  if (!served) {
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "file not found");
    return;
  }

  // The bytes object takes the body over, so the stream stays valid however long WebKit reads.
  auto *body = new std::vector<std::uint8_t>(std::move(served->body));
  // The free function receives the vector, not its data pointer, because the vector is what was
  // allocated. Until then body stays valid, which the size below relies on.
  GPtr<GBytes, g_bytes_unref> bytes{g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t> *>(p); }, body)};
  // The stream and the response take their own references, so the owning pointers may drop theirs
  // when this function returns.
  GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
  GObjectPtr<WebKitURISchemeResponse> response{
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size()))};
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->mime_type.c_str());

  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->mime_type.c_str());
  // Both conditions are needed: serve_asset is given "" when no policy is configured, and no
  // header may be sent in that case.
  if (served->content_security_policy && state.csp)
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served->content_security_policy->c_str());
  // The response takes ownership of the headers.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

std::optional<std::string> embedded_request_path(std::string_view uri, std::string_view scheme) {
  const std::string prefix = std::string(scheme) + "://" + std::string(embedded_host);
  // The length is tested first because a string_view need not end in a null, and the comparison
  // could otherwise read past its end.
  if (uri.size() < prefix.size() ||
      g_ascii_strncasecmp(uri.data(), prefix.data(), prefix.size()) != 0)
    return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  // "<scheme>://localhost.other/" or "<scheme>://localhost:1/" are other origins.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
    return std::nullopt;
  // Without "?" or "#" the search returns npos and the whole rest is kept.
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::string(rest);
}

void register_embedded_scheme(WebKitWebContext *context, std::string scheme,
                              std::shared_ptr<const AssetTable> assets,
                              std::optional<std::string> csp) {
  // scheme is copied rather than moved, since the calls below still use it.
  auto *state = new SchemeState{scheme, std::move(assets), std::move(csp)};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, state,
                                         [](gpointer p) { delete static_cast<SchemeState *>(p); });
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace shell::gtk
