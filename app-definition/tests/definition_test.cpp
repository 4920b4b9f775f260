/*
 * Builds the application definition and compares it with values written out here: identity,
 * window, security policy, updater settings, icon and embedded page. Most values are compared
 * literally, so an intended change to the definition needs the same change here. The updater's
 * endpoint and key are instead taken apart with libcurl and libsodium and checked by structure.
 */
#include "definition.hpp"

#include <memory>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sodium.h>

namespace {

const shell::Definition &def() {
  // Built on the first call and then shared by the tests in this process, which is why it is
  // handed out as const.
  static const shell::Definition d = pelmora::app_definition::build();
  return d;
}

TEST(Definition, Identity) {
  EXPECT_EQ(def().product_name, "Pelmora");
  EXPECT_EQ(def().identifier, "com.brimhold.pelmora");
  EXPECT_EQ(def().version, "0.6.2");
  EXPECT_FALSE(def().main_binary_name.has_value());
  EXPECT_EQ(def().package.version, (shell::SemVer{0, 6, 2, "", ""}));
  EXPECT_EQ(def().package.name, "Pelmora");
  EXPECT_EQ(def().package.executable_name, "Pelmora");
  EXPECT_EQ(def().package.authors, std::vector<std::string>{"you"});
}

TEST(Definition, OneMainWindow) {
  ASSERT_EQ(def().windows.size(), 1u);
  const shell::WindowConfig &w = def().windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Pelmora");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_EQ(w.min_width, 400);
  EXPECT_EQ(w.min_height, 275);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y || w.user_agent);
  EXPECT_EQ(w.title_bar_style, shell::TitleBarStyle::overlay);
  EXPECT_TRUE(w.hidden_title);
  // One false flag fails the whole expression without saying which one it was.
  EXPECT_TRUE(w.create && w.visible && w.focus && w.decorations && w.shadow && w.resizable &&
              w.maximizable && w.minimizable && w.closable && w.drag_drop_enabled);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.transparent || w.always_on_top ||
               w.always_on_bottom || w.visible_on_all_workspaces || w.content_protected);
}

TEST(Definition, SecuritySettings) {
  const std::string site = PELMORA_SITE_DOMAIN;
  ASSERT_TRUE(def().security.csp.has_value());
  // The policy is compared character for character, including the two spaces before connect-src.
  // The frame-src hosts follow the domain the build was configured with.
  EXPECT_EQ(*def().security.csp,
            "default-src 'self' https://*; frame-src 'self' https://www." + site + " https://" +
                site +
                "; img-src 'self' data: https://*; script-src 'self' 'unsafe-inline' "
                "'unsafe-eval' https://*; style-src 'self' 'unsafe-inline' https://*;  "
                "connect-src 'self' ipc: pelmora: http: https:");
  const auto &s = def().security;
  EXPECT_FALSE(s.dev_csp.has_value());
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.dangerous_disable_asset_csp_modification);
  EXPECT_FALSE(s.asset_protocol.enabled);
  EXPECT_TRUE(s.asset_protocol.scope.empty());
  EXPECT_EQ(s.pattern, "brownfield");
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_TRUE(s.headers.empty());
  EXPECT_NE(def().grants, nullptr);
}

TEST(Definition, AppFlagsAndBuildInputs) {
  const auto &a = def().app;
  EXPECT_TRUE(a.private_api && a.full_screen_enabled && a.allows_picture_in_picture_media_playback);
  EXPECT_FALSE(a.with_global_page_object || a.tray_icon);
  EXPECT_EQ(def().build.dev_url, "http://localhost:1422/");
  EXPECT_EQ(def().build.frontend_dist, "../src-web/dist");
  EXPECT_EQ(def().bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                          "icons/128x128@2x.png", "icons/icon.icns",
                                                          "icons/icon.ico"}));
  EXPECT_FALSE(def().bundle.publisher || def().bundle.copyright);
}

TEST(Definition, UpdaterEndpointIsHttpsOnTheReleaseHost) {
  ASSERT_EQ(def().plugins.size(), 1u);
  // at() throws when a key is absent, so a missing setting fails the test and does not read as
  // null.
  const nlohmann::json &updater = def().plugins.at("updater");
  ASSERT_TRUE(updater.at("endpoints").is_array());
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  std::string endpoint = updater.at("endpoints")[0];

  // The deleter frees the handle on each way out, including the early return of a failed ASSERT.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  ASSERT_EQ(curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0), CURLUE_OK);
  // libcurl allocates the part it returns, so the text is copied before curl_free. A part the URL
  // lacks gives an error code and hence nullopt, which is how the missing query is recognised
  // below.
  auto part = [&](CURLUPart p) -> std::optional<std::string> {
    char *v = nullptr;
    if (curl_url_get(url.get(), p, &v, 0) != CURLUE_OK)
      return std::nullopt;
    std::string s = v;
    curl_free(v);
    return s;
  };
  EXPECT_EQ(part(CURLUPART_SCHEME), "https");
  EXPECT_EQ(part(CURLUPART_HOST), PELMORA_RELEASE_HOST);
  EXPECT_EQ(part(CURLUPART_PATH), "/pelmora/latest.json");
  EXPECT_FALSE(part(CURLUPART_QUERY).has_value());
}

TEST(Definition, UpdaterKeyIsAMinisignPublicKeyFile) {
  ASSERT_GE(sodium_init(), 0);
  std::string pubkey = def().plugins.at("updater").at("pubkey");
  // 152 base64 characters are 38 groups of four, giving 38 * 3 = 114 bytes with no padding.
  ASSERT_EQ(pubkey.size(), 152u);
  auto decode = [](const std::string &b64) -> std::optional<std::string> {
    std::string out(b64.size(), '\0');
    std::size_t len = 0;
    // No characters are set to be ignored and no end pointer is passed, so libsodium fails on a
    // stray character instead of stopping there. The buffer is as long as the input, more than the
    // three bytes per four characters needed.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), b64.data(),
                          b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
      return std::nullopt;
    }
    out.resize(len);
    return out;
  };
  auto file = decode(pubkey);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->size(), 114u);
  // The 114 bytes are two lines of 56 characters, each closed by a newline: the comment at 0 to 55
  // and the base64 record at 57 to 112.
  ASSERT_EQ((*file)[56], '\n');
  ASSERT_EQ((*file)[113], '\n');
  std::string comment = file->substr(0, 56);
  EXPECT_TRUE(comment.starts_with("untrusted comment: "));
  // The last 16 of the comment's 56 characters are the key id, enough hex digits for 64 bits.
  std::string key_id_hex = comment.substr(40);
  EXPECT_EQ(key_id_hex.find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos);

  auto record = decode(file->substr(57, 56));
  ASSERT_TRUE(record.has_value());
  // 56 base64 characters decode to 42 bytes: a two-byte algorithm mark, an eight-byte key id and a
  // 32-byte Ed25519 public key.
  ASSERT_EQ(record->size(), 42u);
  EXPECT_EQ(record->substr(0, 2), "Ed");
  // The comment names the record's key id, read as a little-endian number.
  std::uint64_t key_id = 0;
  // Walks from the last id byte to the first, so byte 2 ends up lowest. Id bytes 01 02 followed by
  // six zeros would give 0x0201.
  for (int i = 9; i >= 2; --i)
    key_id = (key_id << 8) | static_cast<unsigned char>((*record)[i]);
  EXPECT_EQ(std::stoull(key_id_hex, nullptr, 16), key_id);
}

TEST(Definition, DefaultWindowIconIsTheDrawnAppIcon) {
  const shell::Icon &icon = def().default_window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 * 32 pixels of four bytes each.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows are stored one after another, so px(3, 16) starts at byte (16 * 32 + 3) * 4 = 2060.
  // Offset 3 within a pixel is its alpha.
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0); // transparent around the rounded square
  EXPECT_EQ(px(31, 31)[3], 0);
  EXPECT_EQ(px(3, 16)[0], 255); // white, opaque inside it
  EXPECT_EQ(px(3, 16)[3], 255);
  bool red = false, grey = false, black = false;
  for (int i = 0; i < 32 * 32; ++i) {
    const std::uint8_t *p = &icon.rgba[i * 4];
    // Partly transparent pixels are skipped, so the colours must come from solid areas and not
    // from blended edges. One matching pixel is enough for each colour.
    if (p[3] != 255)
      continue;
    red |= p[0] > 200 && p[1] < 80 && p[2] < 80;
    grey |= p[0] > 120 && p[0] < 200 && p[0] == p[1];
    black |= p[0] < 40 && p[1] < 40 && p[2] < 40;
  }
  EXPECT_TRUE(red && grey && black);
}

TEST(Definition, CarriesTheEmbeddedPage) {
  ASSERT_NE(def().assets, nullptr);
  auto page = def().assets->get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(std::string(page->begin(), page->end()).find("<title>Pelmora</title>"),
            std::string::npos);
}

} // namespace
