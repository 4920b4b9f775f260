#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Test builds only. Sends the web view's own HTTPS requests (player script, frames, images)
// through the proxy named in SHELL_TEST_WEB_PROXY, and trusts the certificate in
// SHELL_TEST_WEB_CERTIFICATE for the hosts listed in SHELL_TEST_WEB_HOSTS (comma-separated),
// so that a local fixture can stand in for outside sites. Loopback requests stay direct.
// Main thread, before the first web view is made.
void route_test_sites(WebKitWebContext *context);

} // namespace shell::gtk
