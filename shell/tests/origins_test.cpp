// Which pages are the application's own: exact scheme, host and port.

#include <gtest/gtest.h>

#include "shell/origins.hpp"

namespace shell {
namespace {

// One object serves the whole test, so the order matters: the loopback address is foreign at first
// and becomes loopback only after the port is set, while the embedded origin is recognised from
// configure() on.
TEST(PageOrigins, OnlyTheExactEmbeddedAndLoopbackOriginsAreOwn) {
  PageOrigins origins;
  // The loopback origin is given without a port here; set_loopback_port() supplies it later.
  ASSERT_TRUE(origins.configure("app", "http://localhost"));
  // The loopback origin is nobody's until the server says which port it holds.
  EXPECT_EQ(origins.classify("http://localhost:4711/"), PageOrigin::foreign);
  EXPECT_EQ(origins.classify("app://localhost/index.html"), PageOrigin::embedded);
  origins.set_loopback_port(4711);

  const std::vector<std::pair<const char *, PageOrigin>> cases = {
      {"app://localhost/index.html", PageOrigin::embedded},
      {"APP://LOCALHOST/", PageOrigin::embedded},
      {"app://localhost", PageOrigin::embedded},
      {"http://localhost:4711", PageOrigin::loopback},
      {"http://localhost:4711/#/playlist/x?y=1", PageOrigin::loopback},
      {"HTTP://LocalHost:4711/route", PageOrigin::loopback},
      {"http://localhost:4712/", PageOrigin::foreign},
      {"http://localhost/", PageOrigin::foreign},
      {"http://[::1]:4711/", PageOrigin::foreign},
      {"http://127.0.0.1:4711/", PageOrigin::foreign},
      {"https://localhost:4711/", PageOrigin::foreign},
      {"http://localhost.:4711/", PageOrigin::foreign},
      {"http://localhost.example.com:4711/", PageOrigin::foreign},
      {"http://user@localhost:4711/", PageOrigin::foreign},
      {"http://@localhost:4711/", PageOrigin::foreign},
      {"app://localhost:1/", PageOrigin::foreign},
      {"app://other/", PageOrigin::foreign},
      {"apps://localhost/", PageOrigin::foreign},
      {"data:text/html,<p>x</p>", PageOrigin::foreign},
      {"about:blank", PageOrigin::foreign},
      {"garbage", PageOrigin::foreign},
      {"", PageOrigin::foreign},
  };
  for (const auto &[url, expected] : cases)
    EXPECT_EQ(origins.classify(url), expected) << url;

  using SchemeHost = std::pair<std::string, std::string>;
  // The list holds scheme and host without the port, embedded origin first, even though port 4711
  // is set by now.
  EXPECT_EQ(origins.scheme_hosts(),
            (std::vector<SchemeHost>{{"app", "localhost"}, {"http", "localhost"}}));
}

TEST(PageOrigins, TheLoopbackOriginIsASchemeAndAHostOnly) {
  // Each text breaks the rule in one way: a port, a path, a query, a fragment, a user part, no
  // scheme, or the embedded scheme in place of the loopback one.
  for (const char *text : {"http://localhost:80", "http://localhost:4711", "http://localhost/path",
                           "http://localhost/?q", "http://localhost/#f", "http://user@localhost",
                           "localhost", "app://localhost"}) {
    // A fresh object for each text keeps an earlier attempt from affecting the next.
    PageOrigins origins;
    EXPECT_FALSE(origins.configure("app", text)) << text;
  }
  PageOrigins none;
  ASSERT_TRUE(none.configure("app", ""));
  none.set_loopback_port(4711);
  EXPECT_EQ(none.classify("http://localhost:4711/"), PageOrigin::foreign);
  EXPECT_EQ(none.scheme_hosts().size(), 1u);
}

} // namespace
} // namespace shell
