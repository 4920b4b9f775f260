/*
 * Checks how serve_asset turns a request path into a body, a media type and an optional policy
 * header, and how build_csp_header merges hashes into a policy. The serving tests read from
 * MapTable, an in-memory table; site() builds a new one on each call, so a test can change its
 * copy without affecting the others. Path resolution, policy assembly, UTF-8 repair and nonces are
 * tested through serve_asset, while the last test feeds the header builder directly.
 */
#include "shell/assets.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

using shell::CspHash;

// Copies byte for byte, so zero bytes and invalid UTF-8 survive into the comparison.
std::string text(const std::vector<std::uint8_t> &bytes) { return {bytes.begin(), bytes.end()}; }

// An in-memory table: what the shell sees of any embedded-file table.
class MapTable : public shell::AssetTable {
public:
  // std::less<> lets find() take the string_view key without building a std::string first.
  std::map<std::string, std::string, std::less<>> files;
  std::vector<CspHash> global;
  std::map<std::string, std::vector<CspHash>, std::less<>> pages;

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto it = files.find(key);
    // A missing key gives nullopt, which differs from an existing empty file: that gives an empty
    // vector.
    if (it == files.end())
      return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<CspHash> csp_hashes(std::string_view key) const override {
    // Global hashes come first and the page's own are appended, the order the header test expects.
    // A key without an entry in pages gets the global ones alone.
    auto hashes = global;
    if (auto it = pages.find(key); it != pages.end()) {
      hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    }
    return hashes;
  }
};

// The PNG signature. The escape \x89 ends at P because P is no hex digit.
const std::string png_magic = "\x89PNG\r\n\x1a\n";
const std::string page = "<!doctype html><title>t</title>";
const std::string policy = "default-src 'self'; script-src 'self' https://*";

MapTable site() {
  MapTable t;
  // Only the entries beginning with png_magic carry a PNG signature. /fake.svg sets name against
  // content, and its case expects the name to win, whereas /picture.bin is expected to be typed by
  // its content.
  t.files = {
      {"/index.html", page},
      {"/about.html", "<p>about</p>"},
      {"/guide/index.html", "<p>guide</p>"},
      {"/assets/app.js", "console.log(1)"},
      {"/assets/style.css", "body{}"},
      {"/app-icon.png", png_magic + "rest"},
      {"/logo.svg", "<svg/>"},
      {"/fake.svg", png_magic + "svg-named"},
      {"/picture.bin", png_magic + "no-extension-type"},
      {"/notes.unknownext", "x"},
      {"/README", "read me"},
      {"/data.bin", "x"},
      {"/theme.less", "x"},
      {"/list.csv", "a,b"},
      {"/site.jsonld", "{}"},
      {"/letter.rtf", "x"},
      {"/favicon.ico", "x"},
      {"/clip.mp4", "x"},
      {"/pic.jpg", "x"},
      {"/caf\xC3\xA9.txt", "accented"},
  };
  // One global hash and one for the start page, with different letters, so a header shows which of
  // the two reached it.
  t.global = {{CspHash::Kind::script, "'sha256-G'"}};
  t.pages["/index.html"] = {{CspHash::Kind::script, "'sha256-P'"}};
  return t;
}

struct ServeCase {
  const char *path;
  const char *content_of; // key whose content must be served
  const char *mime;
};

TEST(ServeAsset, ResolvesPathsToKeysAndMediaTypes) {
  const MapTable table = site();
  // Three outcomes are covered: an exact key after percent-decoding, a key found by adding .html
  // or /index.html, and the start page when nothing matches. So /about gives /about.html, /guide
  // gives /guide/index.html, and /missing.js gives /index.html as text/html rather than a script
  // type.
  const ServeCase cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"//", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/index%2ehtml", "/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/playlist/PL123", "/index.html", "text/html"},
      {"/?q=1", "/index.html", "text/html"},
      {"/%FF", "/index.html", "text/html"},
      {"/%2e%2e/etc/passwd", "/index.html", "text/html"},
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"/missing.js", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app%2Ejs", "/assets/app.js", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/app-icon.png", "/app-icon.png", "image/png"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {"/fake.svg", "/fake.svg", "image/svg+xml"},
      {"/picture.bin", "/picture.bin", "image/png"},
      // By name, when no signature tells: the names the loopback origin answers for, and the page's
      // type for every other name.
      {"/notes.unknownext", "/notes.unknownext", "text/html"},
      {"/README", "/README", "text/html"},
      {"/pic.jpg", "/pic.jpg", "text/html"},
      {"/data.bin", "/data.bin", "application/octet-stream"},
      {"/theme.less", "/theme.less", "text/css"},
      {"/list.csv", "/list.csv", "text/csv"},
      {"/site.jsonld", "/site.jsonld", "application/ld+json"},
      {"/letter.rtf", "/letter.rtf", "application/rtf"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/clip.mp4", "/clip.mp4", "video/mp4"},
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt", "text/plain"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    auto served = shell::serve_asset(table, policy, c.path);
    ASSERT_TRUE(served.has_value());
    // at() throws when content_of is no key of the table, so a mistyped row fails instead of being
    // compared with an empty string.
    EXPECT_EQ(text(served->body), table.files.at(c.content_of));
    EXPECT_EQ(served->mime_type, c.mime);
    // The policy depends on the key, not on the media type: /README is served as text/html, but
    // its key does not end in .html, so no policy is expected.
    EXPECT_EQ(served->content_security_policy.has_value(),
              std::string_view(c.content_of).ends_with(".html"));
  }
}

TEST(ServeAsset, PagePolicyCarriesGlobalThenPageHashes) {
  // The table is a temporary that dies with this statement, so the checks below rely on the result
  // not referring to it.
  auto served = shell::serve_asset(site(), policy, "/");
  ASSERT_TRUE(served && served->content_security_policy);
  EXPECT_EQ(*served->content_security_policy,
            "default-src 'self'; script-src 'self' https://* 'sha256-G' 'sha256-P'");
  // Another page gets the global hashes only.
  auto about = shell::serve_asset(site(), policy, "/about");
  ASSERT_TRUE(about && about->content_security_policy);
  EXPECT_EQ(*about->content_security_policy,
            "default-src 'self'; script-src 'self' https://* 'sha256-G'");
}

TEST(ServeAsset, EmptyPolicyMeansNoHeader) {
  // site() has hashes that could be added, yet an empty policy must not be turned into a header
  // made of them.
  auto served = shell::serve_asset(site(), "", "/");
  ASSERT_TRUE(served);
  EXPECT_FALSE(served->content_security_policy.has_value());
}

TEST(ServeAsset, NothingResolvesWithoutAPage) {
  MapTable table = site();
  // Without the start page the fallback is gone, so unmatched paths give nullopt.
  table.files.erase("/index.html");
  EXPECT_FALSE(shell::serve_asset(table, policy, "/").has_value());
  EXPECT_FALSE(shell::serve_asset(table, policy, "/playlist/x").has_value());
  // Files that exist are still served.
  EXPECT_TRUE(shell::serve_asset(table, policy, "/assets/app.js").has_value());
}

TEST(ServeAsset, HtmlIsReadAsUtf8WithReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The number of marks depends on how far a sequence was valid: \xE2\x82 is a correct start cut
  // short and gives one, while \xED\xA0\x80 gives three because \xA0 may not follow \xED. The
  // "a\xFF" and "b" literals are split because b is a hex digit and would extend the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC3\x28", fffd + "("},
      {"\xC0\xAF", fffd + fffd},                       // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},            // surrogate
      {"end\xE2\x82", "end" + fffd},                   // truncated sequence: one replacement
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
  };
  for (const auto &[raw, expected] : cases) {
    MapTable table;
    table.files["/index.html"] = raw;
    auto served = shell::serve_asset(table, policy, "/");
    ASSERT_TRUE(served);
    EXPECT_EQ(text(served->body), expected);
  }
  // Non-HTML files go out byte for byte.
  MapTable table = site();
  table.files["/assets/app.js"] = "a\xFF"
                                  "b";
  EXPECT_EQ(text(shell::serve_asset(table, policy, "/assets/app.js")->body), "a\xFF"
                                                                             "b");
}

TEST(ServeAsset, NonceMarkersBecomeNoncesTheHeaderAllows) {
  MapTable table;
  table.files["/index.html"] = "<script nonce=\"__SHELL_SCRIPT_NONCE__\">go()</script>";
  // The policy has no 'self' and the table holds no hashes, so both additions in the expected
  // header result from the nonce alone.
  auto served = shell::serve_asset(table, "script-src https://*", "/");
  ASSERT_TRUE(served && served->content_security_policy);
  std::string body = text(served->body);
  const std::string prefix = "<script nonce=\"";
  ASSERT_TRUE(body.starts_with(prefix));
  // Cuts out the text between the prefix and the next quote. For a nonce of 42, the prefix is 15
  // characters long, find() returns 17, and substr(15, 2) gives 42.
  std::string nonce = body.substr(prefix.size(), body.find('"', prefix.size()) - prefix.size());
  ASSERT_FALSE(nonce.empty());
  // The marker contains letters, so this also fails if it was left in the body.
  EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(*served->content_security_policy, "script-src 'self' https://* 'nonce-" + nonce + "'");
}

struct CspCase {
  // Only labels the trace of a failing row; it is not passed to the builder.
  const char *name;
  const char *policy;
  std::vector<CspHash> hashes;
  const char *expected;
};

TEST(BuildCspHeader, AssemblesDirectives) {
  const CspHash g{CspHash::Kind::script, "'sha256-G'"};
  const CspHash p{CspHash::Kind::script, "'sha256-P'"};
  const CspHash s{CspHash::Kind::style, "'sha256-S'"};
  const CspCase cases[] = {
      {"no hashes leaves the directives as written",
       "default-src 'self'; img-src data:",
       {},
       "default-src 'self'; img-src data:"},
      {"doubled blank before a directive is dropped",
       "default-src 'self';  connect-src http:",
       {},
       "default-src 'self'; connect-src http:"},
      {"doubled blank inside a directive gives no empty source", "img-src a  b", {}, "img-src a b"},
      {"hashes keep their order after existing sources",
       "script-src 'self' 'unsafe-inline'",
       {g, p},
       "script-src 'self' 'unsafe-inline' 'sha256-G' 'sha256-P'"},
      {"'self' goes first when missing",
       "script-src https://*",
       {g},
       "script-src 'self' https://* 'sha256-G'"},
      {"a missing script-src is created",
       "default-src 'self'",
       {g},
       "default-src 'self'; script-src 'self' 'sha256-G'"},
      {"style hashes go to style-src only",
       "script-src 'self'; style-src 'self'",
       {s},
       "script-src 'self'; style-src 'self' 'sha256-S'"},
      {"trailing semicolon and empty pieces are ignored",
       " default-src 'self' ;; ",
       {},
       "default-src 'self'"},
      {"a repeated directive keeps the first", "script-src a; script-src b", {}, "script-src a"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the whole string also pins the order of directives and the single "; " between
    // them.
    EXPECT_EQ(shell::build_csp_header(c.policy, c.hashes), c.expected);
  }
}

} // namespace
