/*
 * Assembles the shell::Definition of the application: window, security policy, updater, package
 * data, icon, assets and grants. Most fields are plain constants, but the development URL and the
 * version pass through a parser first. A parser error leaves build() as an exception, so the
 * caller gets a complete definition or none.
 */
#include "definition.hpp"

#include <memory>
#include <string>

#include "asset_table.hpp"
#include "build_settings.hpp"
#include "embedded_files.hpp"
#include "grants.hpp"
#include "semver.hpp"
#include "shell/curl_handles.hpp"
#include "shell/failure.hpp"
#include "window_icon.hpp"

namespace pelmora::app_definition {
namespace {

// Every conversion failure is reported at the one position the caller handed in.
[[noreturn]] void conversion_failed(std::string_view error, const std::source_location &at) {
  // shell::fail has to leave by throwing, because returning from a [[noreturn]] function is
  // undefined behaviour.
  shell::fail("a compiled-in value of the application definition did not convert", error, at);
}

// Setting the URL makes libcurl parse it, and reading it back gives the text rebuilt from its
// parts, so the result may differ in spelling from the input.
std::string parse_url(std::string_view text, const std::source_location &at) {
  shell::CurlUrl url(curl_url());
  if (!url)
    conversion_failed("out of memory", at);
  // libcurl reads up to a terminating null, which a string_view does not promise, hence the copy.
  std::string owned(text);
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0); rc != CURLUE_OK) {
    conversion_failed(std::string("invalid URL \"") + owned + "\": " + curl_url_strerror(rc), at);
  }
  char *raw = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &raw, 0); rc != CURLUE_OK) {
    conversion_failed(std::string("invalid URL \"") + owned + "\": " + curl_url_strerror(rc), at);
  }
  // curl_url_get allocates this string and leaves freeing it to the caller; the return statement
  // copies it before normalised goes out of scope.
  shell::CurlString normalised(raw);
  return normalised.get();
}

std::string content_security_policy() {
  std::string site = std::string(settings::site_domain);
  // The blank doubled before connect-src is part of the text as written; the header drops it.
  return "default-src 'self' https://*; "
         "frame-src 'self' https://www." +
         site + " https://" + site +
         "; "
         "img-src 'self' data: https://*; "
         "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://*; "
         "style-src 'self' 'unsafe-inline' https://*;  "
         "connect-src 'self' ipc: pelmora: http: https:";
}

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  // The grants in grants.cpp are tied to a window called "main", so this label and the name there
  // must change together.
  w.label = "main";
  w.url = "index.html";
  w.title = "Pelmora";
  w.width = 800;
  w.height = 600;
  w.min_width = 400;
  w.min_height = 275;
  w.title_bar_style = shell::TitleBarStyle::overlay;
  w.hidden_title = true;
  return w;
}

} // namespace

shell::Definition build(std::source_location at) {
  shell::Definition d;
  d.product_name = "Pelmora";
  d.version = std::string(settings::version);
  d.identifier = "com.brimhold.pelmora";

  d.windows.push_back(main_window());

  d.security.csp = content_security_policy();
  d.security.freeze_prototype = false;
  d.security.dangerous_disable_asset_csp_modification = false;
  d.security.asset_protocol = {.enabled = false, .scope = {}};
  d.security.pattern = "brownfield";
  // The loopback asset server's origin; its port is the one the server holds at run time.
  d.security.loopback_origin = "http://localhost";

  d.app.private_api = true;
  d.app.full_screen_enabled = true;
  d.app.allows_picture_in_picture_media_playback = true;
  d.app.with_global_page_object = false;
  d.app.tray_icon = false;

  d.build.dev_url = parse_url("http://localhost:1422/", at);
  d.build.frontend_dist = "../src-web/dist";

  d.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};

  d.plugins["updater"] = {
      {"endpoints", {"https://" + std::string(settings::release_host) + "/pelmora/latest.json"}},
      {"pubkey", std::string(settings::updater_pubkey)},
  };

  // The package keeps the parsed form, while d.version keeps the text it was parsed from.
  auto version = parse_semver(d.version);
  if (!version)
    conversion_failed(version.error().message, at);
  d.package.name = "Pelmora";
  d.package.version = version.value();
  d.package.authors = {"you"};
  d.package.description = "A desktop web-view app";
  d.package.executable_name = "Pelmora";

  auto pixels = window_icon_rgba();
  d.default_window_icon = {window_icon_size, window_icon_size, {pixels.begin(), pixels.end()}};

  // The table holds a reference to the embedded files, not a copy; that is sound because
  // embedded_files() returns an object with static lifetime.
  d.assets = std::make_shared<BrotliAssetTable>(embedded_files());
  d.grants = make_grants(settings::site_domain);
  return d;
}

} // namespace pelmora::app_definition
