/*
 * Checks the grants in two stages, as a page call meets them: first whether an operation may run
 * for a given window and origin, then whether the URL it carries is in scope. The contexts come
 * from embedded() and loopback(), and refusal() reduces the shell's answer to an optional text.
 * Some tests walk the operation table itself, while others name operations and URLs outright, so a
 * mistake in the table cannot confirm itself.
 */
#include "grants.hpp"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace pelmora::app_definition {
namespace {

using shell::PageContext;

// Fixed here and not taken from the build, so the URLs below hold whatever domain the build was
// configured with.
const std::string site = "youtube.com";

// The window label is a parameter so that tests can ask as another window; the flag and the URL
// are what set this context apart from loopback().
PageContext embedded(std::string window = "main") {
  return {std::move(window), "main", true, "app://localhost/index.html"};
}
PageContext loopback(std::string url = "http://localhost:2572/", std::string window = "main") {
  return {std::move(window), "main", false, std::move(url)};
}

// The shell answers with either a refusal text or the matching entries. nullopt therefore means
// allowed.
std::optional<std::string> refusal(const shell::Grants &g, std::string_view op,
                                   const PageContext &page) {
  auto result = shell::check_capability(g, op, page);
  if (auto *text = std::get_if<std::string>(&result))
    return *text;
  return std::nullopt;
}

TEST(Grants, TableShape) {
  std::set<std::string> services, granted_services;
  std::size_t granted = 0, both = 0;
  std::set<std::string_view> names;
  for (const auto &op : known_operations()) {
    // insert() reports false in `second` for a name already seen, which catches an operation
    // listed twice.
    EXPECT_TRUE(names.insert(op.name).second) << "listed twice: " << op.name;
    // "store:get" is counted under "store".
    std::string service(op.name.substr(0, op.name.find(':')));
    services.insert(service);
    if (op.granted != Granted::no) {
      ++granted;
      granted_services.insert(service);
    }
    if (op.granted == Granted::both)
      ++both;
  }
  // Of 137 granted operations 134 are open to both origins, leaving three for the embedded one
  // alone. Changing a grant means changing these numbers on purpose. Comparing one tuple shows all
  // three counts in a single failure.
  EXPECT_EQ((std::tuple{granted, granted_services.size(), both}),
            (std::tuple{std::size_t{137}, std::size_t{18}, std::size_t{134}}));
  // Equal sets mean that no service is listed with all of its operations refused.
  EXPECT_EQ(services, granted_services);

  auto g = make_grants(site);
  EXPECT_TRUE(g->denials.empty());
  // The grants are keyed by operation, so there must be one key for each granted name and none for
  // a refused one.
  EXPECT_EQ(g->grants.size(), granted);
  // Every entry is for window "main" and names no web view; only the HTTP client's carry scopes.
  for (const auto &[op, entries] : g->grants) {
    for (const auto &e : entries) {
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << op;
      EXPECT_TRUE(e.webviews.empty()) << op;
      EXPECT_EQ(e.scope.has_value(), op.starts_with("http:")) << op;
    }
  }
  EXPECT_EQ(g->scopes.size(), 8u);
}

// Every listed operation behaves as listed from both origins and refuses other windows.
TEST(Grants, EveryOperationFromEachOrigin) {
  auto g = make_grants(site);
  for (const auto &op : known_operations()) {
    // The text is compared in full, so rewording the refusal breaks these tests.
    const std::string refused = "Command " + std::string(op.name) + " not allowed by ACL";
    const bool from_embedded = op.granted != Granted::no;
    const bool from_loopback = op.granted == Granted::both;
    EXPECT_EQ(refusal(*g, op.name, embedded()),
              from_embedded ? std::nullopt : std::optional(refused))
        << op.name;
    EXPECT_EQ(refusal(*g, op.name, loopback()),
              from_loopback ? std::nullopt : std::optional(refused))
        << op.name;
    // A grant for "main" must not reach another window, and labels are case-sensitive: "Main" is
    // refused too.
    EXPECT_EQ(refusal(*g, op.name, loopback("http://localhost:2572/", "settings")), refused);
    EXPECT_EQ(refusal(*g, op.name, embedded("Main")), refused);
  }
}

TEST(Grants, CallsThePageMakes) {
  auto g = make_grants(site);
  struct Case {
    const char *op;
    PageContext page;
    bool allowed;
  };
  const Case cases[] = {
      {"store:get", loopback(), true},
      {"store:set", loopback("http://localhost:65535/library?x=1#top"), true},
      {"http:fetch", loopback(), true},
      {"menu:popup", loopback(), true},
      {"dialog:confirm", loopback(), true},
      {"opener:open-url", loopback(), true},
      {"updater:install", loopback(), true},
      {"process:restart", loopback(), true},
      {"window:set-always-on-top", embedded(), true},
      {"window-state:save", embedded(), true},
      {"window-state:save", loopback(), false},
      {"store:get", loopback("http://127.0.0.1:2572/"), false},
      {"store:get", loopback("http://localhost.evil.com:2572/"), false},
      {"store:get", loopback("https://localhost:2572/"), false},
      {"window:set-title", loopback(), false},
      {"window:set-size", embedded(), false},
      {"window:close", loopback(), false},
      {"window:create", embedded(), false},
      {"webview:create", loopback(), false},
      {"fs:write-file", loopback(), false},
      {"launcher:execute", loopback(), false},
      {"opener:open-path", embedded(), false},
      {"no-such:op", embedded(), false},
      {"", embedded(), false},
  };
  for (const auto &c : cases) {
    // Comparing an empty optional with a string gives false, so an operation that should be
    // refused but passes also fails the test.
    auto result = refusal(*g, c.op, c.page);
    if (c.allowed)
      EXPECT_FALSE(result) << c.op << " from " << c.page.url;
    else
      EXPECT_EQ(result, "Command " + std::string(c.op) + " not allowed by ACL")
          << c.op << " from " << c.page.url;
  }
}

// The operations the page calls (docs/ipc.md) must be granted under exactly these names.
TEST(Grants, EveryOperationThePageCallsPassesFromBothOrigins) {
  auto g = make_grants(site);
  // Spelled out instead of read from known_operations(), so renaming an operation in the table
  // fails here.
  for (const char *op : {"store:load",
                         "store:get",
                         "store:set",
                         "store:save",
                         "http:fetch",
                         "http:fetch-send",
                         "http:fetch-read-body",
                         "http:fetch-cancel",
                         "event:listen",
                         "event:unlisten",
                         "menu:new",
                         "menu:append",
                         "menu:popup",
                         "dialog:confirm",
                         "opener:open-url",
                         "updater:check",
                         "updater:download",
                         "updater:install",
                         "process:restart",
                         "window:set-always-on-top",
                         "window:start-dragging",
                         "window:internal-toggle-maximize"}) {
    EXPECT_EQ(refusal(*g, op, embedded()), std::nullopt) << op;
    EXPECT_EQ(refusal(*g, op, loopback()), std::nullopt) << op;
  }
}

TEST(Grants, HttpScopeIsTheSiteOverHttps) {
  auto g = make_grants(site);
  const std::pair<const char *, bool> cases[] = {
      {"https://youtube.com/", true},
      {"https://www.youtube.com/watch?v=abc&list=x#t=1", true},
      {"https://m.youtube.com/feed", true},
      {"HTTPS://WWW.YOUTUBE.COM/", true},
      {"https://www.youtube.com:443/", true},
      {"https://www.youtube.com:8443/", false},
      {"http://www.youtube.com/", false},
      {"https://notyoutube.com/", false},
      {"https://youtube.com.evil.com/", false},
      {"https://youtube.com@evil.com/", false},
      {"https://user:pw@www.youtube.com/", false},
      {"https://youtube.com\\@evil.com/", false},
      {"https://www.youtube.com%2f@evil.com/", false},
      {"https://www.youtube.com./", false},
      {"https://evil.com/?u=https://www.youtube.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const PageContext &page : {embedded(), loopback()}) {
    // The entries returned for the operation are what the scope check needs, so the capability
    // check must come first. std::get throws if the operation was refused, which fails the test.
    auto entries = std::get<0>(shell::check_capability(*g, "http:fetch", page));
    for (const auto &[url, allowed] : cases) {
      auto refused = shell::check_http_scope(*g, entries, url);
      if (allowed)
        EXPECT_FALSE(refused) << url;
      else
        EXPECT_EQ(refused, "url not allowed on the configured scope: " + std::string(url));
    }
  }
}

TEST(Grants, OpenerScope) {
  auto g = make_grants(site);
  // Here the start of the URL decides and the host does not matter: http, https, mailto and tel
  // pass for any target.
  const std::pair<const char *, bool> cases[] = {
      {"https://www.youtube.com/watch?v=abc", true},
      {"http://example.com/", true},
      {"mailto:support@example.com", true},
      {"tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com/", false}, // the patterns are text globs, case counts
      {"ftp://example.com/", false},
      {"", false},
  };
  for (const auto &[url, allowed] : cases) {
    // Unlike the HTTP check this takes no entries, only the grants and the URL.
    auto refused = shell::check_opener_scope(*g, url);
    if (allowed)
      EXPECT_FALSE(refused) << url;
    else
      EXPECT_EQ(refused, "Not allowed to open url " + std::string(url));
  }
  // An https URL is refused once a program to open it with is named, although https URLs pass
  // without one.
  EXPECT_TRUE(shell::check_opener_scope(*g, "https://example.com/", "some-browser"));
}

} // namespace
} // namespace pelmora::app_definition
