/*
 * Checks the decisions that allow or refuse a page's call, from text matching up to the whole
 * grant table. Globs, URL parsing and URL patterns are tested alone; then check_capability picks
 * the grant entries that admit an operation for a page. The kept entries are handed to
 * check_http_scope, while the opener and path tests use service scopes stored by name in Grants.
 * Most of the grant tests share the table built by fixture(). The scope checks return an optional
 * refusal text, so an empty result means allowed.
 */
#include "shell/capabilities.hpp"

#include <gtest/gtest.h>

#include "../core/glob.hpp"
#include "../core/url.hpp"
#include "../core/url_pattern.hpp"

namespace shell {
namespace {

TEST(Glob, MatchesWholeText) {
  struct Case {
    const char *pattern;
    const char *text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "any/thing with/slashes", true},
      {"https://*", "https://example.com/a/b", true},
      {"https://*", "http://example.com/", false},
      {"https://*", "xhttps://example.com/", false},
      {"a*b*c", "abbbc", true},
      {"a*b*c", "acb", false},
      {"*.txt", "a.txt.gz", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"w[0-9]", "w7", true},
      {"w[0-9]", "wx", false},
      {"w[!0-9]", "wx", true},
      {"w[^0-9]", "w1", false},
      {"[]]", "]", true},
      {"a[bc", "a[bc", true}, // an unclosed bracket is an ordinary character
      {"**", "x", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(glob::match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

TEST(ParseUrl, SplitsAndNormalises) {
  // One address exercises several rules: scheme and host are lowered, 443 disappears as the https
  // default, and the ? and # separators are not part of query and fragment.
  auto u = parse_url("HTTPS://User:Pw@WWW.Example.COM:443/a/b?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "www.example.com");
  EXPECT_TRUE(u->has_userinfo);
  EXPECT_EQ(u->port, ""); // default port dropped
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "q=1");
  EXPECT_EQ(u->fragment, "frag");

  auto custom = parse_url("app://localhost/index.html");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->scheme, "app");
  EXPECT_FALSE(custom->has_userinfo);

  // None of these has both a scheme and a valid host. The mailto address has a scheme but no host
  // part, so it is refused here although an opener scope may admit it as plain text.
  for (const char *bad : {"", "not a url", "/relative", "https://", "https://exa mple.com/",
                          "mailto:someone@example.com"})
    EXPECT_FALSE(parse_url(bad)) << bad;
  EXPECT_FALSE(parse_url(std::string_view("https://a.com\0.evil.com/", 25)));
  // The host is judged as the client will look it up.
  auto encoded = parse_url("https://%65xample.com/");
  // Two outcomes are accepted: refusing the encoded host, or decoding %65 to e. A host still
  // spelled %65xample.com fails, since later comparisons would then see another name than the
  // client.
  EXPECT_TRUE(!encoded || encoded->host == "example.com");
}

TEST(UrlPattern, LoopbackAndSiteShapes) {
  struct Case {
    const char *pattern;
    const char *url;
    bool match;
  };
  // A pattern without a path accepts any path, query and fragment. The port * also covers an
  // absent port, while a pattern without a port means the default: https with :443 matches, with
  // :8443 it does not. *example.com takes the bare host and its subdomains but not notexample.com,
  // so the star ends at a label boundary; *.example.com needs a subdomain. The rows with user
  // information are all refused, whichever side of the @ looks right.
  const Case cases[] = {
      {"http://localhost:*", "http://localhost:1234/", true},
      {"http://localhost:*", "http://localhost:1234/deep/path?q=1#x", true},
      {"http://localhost:*", "http://localhost/", true},
      {"http://localhost:*", "http://LOCALHOST:1234/", true},
      {"http://localhost:*", "http://127.0.0.1:1234/", false},
      {"http://localhost:*", "https://localhost:1234/", false},
      {"http://localhost:*", "http://localhost.evil.com:1234/", false},
      {"http://localhost:*", "http://evil@localhost:1234/", false},
      {"https://*example.com", "https://example.com/", true},
      {"https://*example.com", "https://www.example.com/watch?v=1#t=2", true},
      {"https://*example.com", "https://a.b.example.com/", true},
      {"https://*example.com", "https://example.com:443/", true},
      {"https://*example.com", "https://example.com:8443/", false},
      {"https://*example.com", "https://notexample.com/", false},
      {"https://*example.com", "https://example.com.evil.net/", false},
      {"https://*example.com", "https://example.com./", false},
      {"https://*.example.com", "https://example.com/", false},
      {"https://*.example.com", "https://m.example.com/", true},
      {"https://*example.com", "https://example.com@evil.net/", false},
      {"https://*example.com", "https://user@example.com/", false},
      {"https://*example.com", "http://example.com/", false},
      {"https://example.com/feed/*", "https://example.com/feed/x", true},
      {"https://example.com/feed/*", "https://example.com/other", false},
      {"https://example.com/?a=*", "https://example.com/?b=1", false},
  };
  for (const auto &c : cases) {
    auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.match) << c.pattern << " vs " << c.url;
  }
  // Neither text gives both a scheme and a host, so there is no pattern to match with.
  EXPECT_FALSE(UrlPattern::parse("localhost:*"));
  EXPECT_FALSE(UrlPattern::parse("http://"));
}

// A small table with every kind of entry the check distinguishes.
Grants fixture() {
  Grants g;
  // Builds an entry for the window label main with no web-view pattern. The optional number is a
  // key into g.scopes; without it the entry carries no scope.
  auto main_only = [](CallingContext ctx, std::optional<std::uint64_t> scope = std::nullopt) {
    return GrantEntry{std::move(ctx), {"main"}, {}, scope};
  };
  // One entry per calling origin. A page is either embedded or remote, so at most one of the two
  // is kept, which is why the admitted rows expect a count of 1.
  g.grants["store:get"] = {main_only(EmbeddedContext{}),
                           main_only(RemoteContext{"http://localhost:*"})};
  g.grants["state:save"] = {main_only(EmbeddedContext{})};
  g.grants["panel:show"] = {GrantEntry{EmbeddedContext{}, {"panel-*"}, {}, {}}};
  // With no window pattern, the web-view label alone decides and the window may have any name.
  g.grants["view:only"] = {GrantEntry{EmbeddedContext{}, {}, {"inner"}, {}}};
  g.grants["blocked:op"] = {main_only(EmbeddedContext{})};
  // The same entry is both granted and denied, so a refusal can only come from the denial.
  g.denials["blocked:op"] = {main_only(EmbeddedContext{})};
  // The embedded entry uses scope 1 and the loopback entry scope 2, so the two origins get
  // different URL rules for the same operation.
  g.grants["http:fetch"] = {main_only(EmbeddedContext{}, 1),
                            main_only(RemoteContext{"http://localhost:*"}, 2)};
  g.scopes[1].allow = {{{"url", "https://*example.com"}}};
  g.scopes[2].allow = {{{"url", "https://*example.com"}}};
  // These hosts also match the allow pattern above, so only the deny list can refuse them.
  g.scopes[2].deny = {{{"url", "https://*private.example.com"}}};
  g.service_scopes["opener"].allow = {
      {{"url", "https://*"}}, {{"url", "mailto:*"}}, {{"url", "x-tool:*"}, {"app", "tool"}}};
  g.service_scopes["opener"].deny = {{{"url", "https://blocked.example/*"}}};
  return g;
}

PageContext embedded_page(std::string window = "main", std::string webview = "main") {
  // The third field marks the page as embedded. Both helpers set it outright, so a test states the
  // origin instead of having it derived from the address.
  return {std::move(window), std::move(webview), true, "app://localhost/index.html"};
}
PageContext remote_page(std::string url, std::string window = "main") {
  return {std::move(window), "main", false, std::move(url)};
}

TEST(CheckCapability, OrderOfTheCheck) {
  const Grants g = fixture();
  struct Case {
    const char *op;
    PageContext page;
    std::size_t entries; // 0: refused
  };
  const Case cases[] = {
      {"store:get", embedded_page(), 1},
      {"store:get", remote_page("http://localhost:4321/"), 1},
      {"store:get", remote_page("http://localhost:4321/route?x#y"), 1},
      {"store:get", remote_page("http://127.0.0.1:4321/"), 0},
      {"store:get", remote_page("https://localhost:4321/"), 0},
      {"store:get", remote_page("not a url"), 0},
      {"store:get", embedded_page("other"), 0},
      {"store:get", remote_page("http://localhost:4321/", "main2"), 0},
      {"state:save", embedded_page(), 1},
      {"state:save", remote_page("http://localhost:4321/"), 0},
      {"panel:show", embedded_page("panel-1"), 1},
      {"panel:show", embedded_page("main"), 0},
      {"view:only", embedded_page("any", "inner"), 1}, // a web-view pattern alone admits
      {"view:only", embedded_page("any", "outer"), 0},
      {"blocked:op", embedded_page(), 0}, // the denial wins over the grant
      {"unknown:op", embedded_page(), 0},
      {"store:GET", embedded_page(), 0}, // names compare exactly
  };
  for (const auto &c : cases) {
    auto result = check_capability(g, c.op, c.page);
    // The result holds either a refusal text or the kept entries. Expecting the text for 0 means
    // that an empty entry list would fail the row instead of passing for a refusal.
    if (c.entries == 0) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.op << " " << c.page.url;
      EXPECT_EQ(std::get<std::string>(result),
                std::string("Command ") + c.op + " not allowed by ACL");
    } else {
      ASSERT_TRUE(std::holds_alternative<std::vector<const GrantEntry *>>(result))
          << c.op << " " << c.page.window_label << " " << c.page.url;
      // Index 0 is the vector of entries, the type asserted just above.
      EXPECT_EQ(std::get<0>(result).size(), c.entries);
    }
  }
}

TEST(CheckCapability, KeptEntriesPointIntoTheTable) {
  const Grants g = fixture();
  auto result = check_capability(g, "http:fetch", remote_page("http://localhost:9/"));
  ASSERT_EQ(result.index(), 0u);
  const auto &kept = std::get<0>(result);
  ASSERT_EQ(kept.size(), 1u);
  // Compares addresses, not contents: the kept pointers lead into g, so they are valid only while
  // that table lives. Index 1 is the loopback entry.
  EXPECT_EQ(kept[0], &g.grants.at("http:fetch")[1]);
}

TEST(HttpScope, EntriesScopesDenyThenAllow) {
  const Grants g = fixture();
  // Both lists point into g, which therefore has to live through the whole test. std::get throws
  // if the check returned a refusal instead.
  auto embedded = std::get<0>(check_capability(g, "http:fetch", embedded_page()));
  auto remote = std::get<0>(check_capability(g, "http:fetch", remote_page("http://localhost:9/")));
  struct Case {
    const std::vector<const GrantEntry *> *entries;
    const char *url;
    bool allowed;
  };
  const Case cases[] = {
      {&embedded, "https://example.com/feed", true},
      {&embedded, "https://private.example.com/", true},
      {&remote, "https://private.example.com/", false}, // deny of entry 2's scope
      {&remote, "https://www.example.com/?q=1", true},
      {&remote, "http://example.com/", false},
      {&remote, "https://notexample.com/", false},
      {&remote, "garbage", false},
  };
  for (const auto &c : cases) {
    auto refused = check_http_scope(g, *c.entries, c.url);
    if (c.allowed) {
      EXPECT_FALSE(refused) << c.url;
    } else {
      ASSERT_TRUE(refused) << c.url;
      EXPECT_EQ(*refused, std::string("url not allowed on the configured scope: ") + c.url);
    }
  }
  // Entries without scopes admit nothing.
  EXPECT_TRUE(check_http_scope(g, {}, "https://example.com/"));
}

TEST(OpenerScope, GlobOverTheWholeText) {
  const Grants g = fixture();
  // No grant entries are passed here; the rules come from the service scope named opener.
  EXPECT_FALSE(check_opener_scope(g, "https://example.com/a"));
  EXPECT_FALSE(check_opener_scope(g, "mailto:someone@example.com"));
  EXPECT_EQ(check_opener_scope(g, "file:///etc/passwd"),
            std::optional<std::string>("Not allowed to open url file:///etc/passwd"));
  EXPECT_TRUE(check_opener_scope(g, "https://blocked.example/x")); // deny first
  // A value without "app" admits only a call that names no program; one with "app" only that one.
  EXPECT_TRUE(check_opener_scope(g, "https://example.com/", "firefox"));
  EXPECT_FALSE(check_opener_scope(g, "x-tool:thing", "tool"));
  EXPECT_TRUE(check_opener_scope(g, "x-tool:thing"));
  // Having no opener scope means that nothing may be opened, not that everything may.
  EXPECT_TRUE(check_opener_scope(Grants{}, "https://example.com/"));
}

TEST(PathScope, ResourceIsLiteralTextAndOnlyWhatTheGlobsAdmitPasses) {
  Grants grants;
  auto &fs = grants.service_scopes["fs"];
  fs.allow = {{{"path", "$RESOURCE"}}, {{"path", "$RESOURCE/**"}}, {{"path", "$HOME/**"}}};
  fs.deny = {{{"path", "$RESOURCE/private/*"}}};
  const std::string dir = "/opt/app[1]"; // glob characters in the folder's own name
  struct Case {
    const char *path;
    bool allowed;
  };
  // If the folder's brackets were read as a pattern, /opt/app[1] would match /opt/app1 and not
  // itself. The rows for /opt/app[1]/index.html and /opt/app1/index.html pin the literal reading
  // from both sides.
  const Case cases[] = {
      {"/opt/app[1]", true},
      {"/opt/app[1]/index.html", true},
      {"/opt/app[1]/a/b/c.js", true},
      {"/opt/app1/index.html", false},    // what the name would match as a pattern
      {"/opt/app[1]-other/x", false},     // a sibling sharing the prefix
      {"/opt/app[1]/private/key", false}, // denied
      {"/home/user/x", false},            // an unknown base admits nothing
      {"/opt", false},
  };
  for (const auto &c : cases) {
    auto refused = check_path_scope(grants, {}, "fs", c.path, dir);
    EXPECT_EQ(!refused, c.allowed) << c.path;
    if (refused) {
      EXPECT_EQ(*refused, std::string("forbidden path: ") + c.path);
    }
  }
  // With an empty folder $RESOURCE has no value, so a path the same rules admitted above is
  // refused.
  EXPECT_TRUE(check_path_scope(grants, {}, "fs", "/opt/app[1]/x", ""));    // no resource folder
  EXPECT_TRUE(check_path_scope(Grants{}, {}, "fs", "/opt/app[1]/x", dir)); // no scope at all
}

} // namespace
} // namespace shell
