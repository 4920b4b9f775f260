/*
 * Reads three environment variables and applies them to a WebKit context. One names a proxy for
 * HTTPS requests; the other two work as a pair, a certificate file and the hosts it is to be
 * accepted for. Each half is skipped when a variable it needs is unset or empty. A certificate
 * that cannot be read is reported on stderr and leaves a proxy already set in place.
 */
#include "test_site_routes.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gobject_ptr.hpp"

namespace shell::gtk {
namespace {

// An empty variable counts as unset, so callers need only test for null.
const char *setting(const char *name) {
  const char *value = std::getenv(name);
  return value && *value ? value : nullptr;
}

void route_through_proxy(WebKitWebContext *context, const char *proxy) {
  const char *const direct[] = {"localhost", "127.0.0.1", "::1", nullptr};
  GPtr<WebKitNetworkProxySettings, webkit_network_proxy_settings_free> settings{
      webkit_network_proxy_settings_new(nullptr, direct)};
  webkit_network_proxy_settings_add_proxy_for_scheme(settings.get(), "https", proxy);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
      settings.get());
}

void trust_for_hosts(WebKitWebContext *context, const char *file, std::string_view hosts) {
  GError *raw_error = nullptr;
  GObjectPtr<GTlsCertificate> certificate{g_tls_certificate_new_from_file(file, &raw_error)};
  GPtr<GError, g_error_free> error{raw_error};
  if (!certificate) {
    std::fprintf(stderr, "test site routes: cannot read %s: %s\n", file, error->message);
    return;
  }
  while (!hosts.empty()) {
    const auto comma = hosts.find(',');
    const std::string host(hosts.substr(0, comma));
    if (!host.empty())
      webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
    // Without a comma the view becomes empty, which ends the loop. "a,,b" gives a and b.
    hosts = comma == std::string_view::npos ? std::string_view{} : hosts.substr(comma + 1);
  }
}

} // namespace

void route_test_sites(WebKitWebContext *context) {
  if (const char *proxy = setting("SHELL_TEST_WEB_PROXY"))
    route_through_proxy(context, proxy);
  const char *certificate = setting("SHELL_TEST_WEB_CERTIFICATE");
  const char *hosts = setting("SHELL_TEST_WEB_HOSTS");
  if (certificate && hosts)
    trust_for_hosts(context, certificate, hosts);
}

} // namespace shell::gtk
