/*
 * Runs the HTTP client against a TLS server in the same process, which answers for the site's host
 * names through the client's connect_to option. Each test gets a new server and a new directory
 * for the cookie jar, while the certificate is shared by the suite. A request passes through a
 * scope function that returns nothing to admit a URL or a text to refuse it, then reaches a route,
 * and the server's logger notes it in a list the tests can read. That list shows which requests
 * were sent at all.
 */
#include "http/client.hpp"
#include "tls_fixture.hpp"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/testing/read_file.hpp"
#include "shell/testing/temp_dir.hpp"

namespace shell::plugins::http {
namespace {

using shell::testing::read_file;
using shell::testing::TempDir;
using testing::TlsServer;

// The site's scope as the grants give it: HTTPS, the bare domain or one of its subdomains.
std::optional<std::string> site_scope(std::string_view url) {
  for (std::string_view prefix : {"https://youtube.com/", "https://www.youtube.com/"})
    if (url.starts_with(prefix))
      return std::nullopt;
  return "url not allowed on the configured scope: " + std::string(url);
}

// The route handlers and the logger hold a pointer to the fixture and run on the server's threads,
// so the state they share with the test is either atomic or guarded by the mutex.
class HttpClientTest : public ::testing::Test {
protected:
  // Runs once before the first test. The certificate's files lie in this directory, so it has to
  // last until the whole suite is done.
  static void SetUpTestSuite() {
    cert_dir_ = new TempDir();
    cert_ = testing::make_test_certificate(cert_dir_->path());
  }
  static void TearDownTestSuite() { delete cert_dir_; }

  void SetUp() override {
    // Routes and logger are set on the new server before it starts, so that no request can meet a
    // half-filled table.
    server_ = std::make_unique<TlsServer>(cert_);
    auto &r = server_->routes();
    r.Get("/page", [](const httplib::Request &, httplib::Response &res) {
      res.set_header("X-Answer", "42");
      res.set_content("<html>hello</html>", "text/html");
    });
    // Answers with the status named in the path: "/status/429" gives 429. The pattern lets only
    // digits through to the conversion.
    r.Get(R"(/status/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("", "text/plain");
    });
    // Answers with the method, one header and the body, parted by spaces. A missing header or body
    // leaves its place empty but keeps the space.
    r.Post("/echo", [](const httplib::Request &req, httplib::Response &res) {
      res.set_content(req.method + " " + req.get_header_value("X-Client-Name") + " " + req.body,
                      "text/plain");
    });
    // The same answer for GET, which is where a POST to "/see-other" ends up.
    r.Get("/echo", [](const httplib::Request &req, httplib::Response &res) {
      res.set_content(req.method + " " + req.get_header_value("X-Client-Name") + " " + req.body,
                      "text/plain");
    });
    // The target has no host, so the client must resolve it against the URL it has just asked.
    r.Get("/hop-relative", [](const httplib::Request &, httplib::Response &res) {
      res.status = 302;
      res.set_header("Location", "/page");
    });
    // The first of two hops: it changes the host, and the path it leads to redirects once more to
    // "/page".
    r.Get("/hop-to-www", [](const httplib::Request &, httplib::Response &res) {
      res.status = 301;
      res.set_header("Location", "https://www.youtube.com/hop-relative");
    });
    r.Post("/see-other", [](const httplib::Request &, httplib::Response &res) {
      res.status = 303;
      res.set_header("Location", "/echo");
    });
    r.Get("/leave", [](const httplib::Request &, httplib::Response &res) {
      res.status = 302;
      res.set_header("Location", "https://evil.example/page");
    });
    // Only the scheme changes here; the host is still one the scope knows.
    r.Get("/downgrade", [](const httplib::Request &, httplib::Response &res) {
      res.status = 307;
      res.set_header("Location", "http://www.youtube.com/page");
    });
    r.Get("/loop", [](const httplib::Request &, httplib::Response &res) {
      res.status = 302;
      res.set_header("Location", "/loop");
    });
    // The domain covers the bare name and its subdomains. Max-Age gives the cookie a lifetime of
    // 86400 seconds, one day, so it outlives the session and belongs in the jar.
    r.Get("/set-cookie", [](const httplib::Request &, httplib::Response &res) {
      res.set_header("Set-Cookie", "VISITOR=abc123; Domain=youtube.com; Path=/; Max-Age=86400");
      res.set_content("ok", "text/plain");
    });
    r.Get("/show-cookie", [](const httplib::Request &req, httplib::Response &res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    // Holds the answer back for at most 200 waits of 25 ms, five seconds in all, and gives up
    // sooner once the flag is set.
    r.Get("/slow", [this](const httplib::Request &, httplib::Response &res) {
      for (int i = 0; i < 200 && !release_slow_.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      res.set_content("late", "text/plain");
    });
    // Notes the host and path of each request the server has handled, under the lock because the
    // tests read the list from their own thread.
    server_->routes().set_logger([this](const httplib::Request &req, const httplib::Response &) {
      std::lock_guard lock(log_mutex_);
      hosts_seen_.push_back(req.get_header_value("Host") + req.path);
    });
    server_->start();
  }

  void TearDown() override {
    // Set before the server goes down, so a handler still waiting in "/slow" ends at its next
    // look, within about 25 ms, and does not hold up the shutdown.
    release_slow_ = true;
    // The server goes here and not with the fixture's members: the mutex and the list its logger
    // uses are declared after it and would be destroyed first.
    server_.reset();
  }

  // Trusts the test certificate and leads connections to the local server. The timeout of ten
  // seconds is longer than "/slow" can take, so a request to that route does not end by timing
  // out.
  ClientOptions options(const std::filesystem::path &jar) const {
    ClientOptions o;
    o.cookie_file = jar;
    o.ca_file = cert_.cert.string();
    o.connect_to = {server_->connect_to()};
    o.timeout = std::chrono::seconds(10);
    return o;
  }

  // Sends a plain GET under the site's scope, with a cancel flag that is never set.
  Response get(Client &client, const std::string &url) {
    std::atomic<bool> canceled{false};
    return client.send(Request{"GET", url, {}, std::nullopt}, site_scope, canceled);
  }

  // Returns a copy made under the lock, so the caller can go through it while the server is still
  // running.
  std::vector<std::string> hosts_seen() {
    std::lock_guard lock(log_mutex_);
    return hosts_seen_;
  }

  static inline TempDir *cert_dir_ = nullptr;
  static inline testing::TestCertificate cert_;
  std::unique_ptr<TlsServer> server_;
  std::atomic<bool> release_slow_{false};
  std::mutex log_mutex_;
  std::vector<std::string> hosts_seen_;
  TempDir home_;
};

TEST_F(HttpClientTest, GetReturnsStatusHeadersBodyAndUrl) {
  // The "cache" directory does not exist yet, so the client has to create it for the jar.
  Client client(options(home_.path() / "cache" / ".cookies"));
  Response r = get(client, "https://www.youtube.com/page");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.status_text, "OK");
  EXPECT_EQ(r.url, "https://www.youtube.com/page");
  EXPECT_EQ(r.body, "<html>hello</html>");
  auto answer = std::find(r.headers.begin(), r.headers.end(),
                          std::pair<std::string, std::string>{"X-Answer", "42"});
  EXPECT_NE(answer, r.headers.end());
}

TEST_F(HttpClientTest, StatusTextsOfTheSiteAnswers) {
  Client client(options(home_.path() / ".cookies"));
  // 299 is not a registered status, so its text is empty rather than made up.
  const std::pair<long, std::string> cases[] = {{200, "OK"},
                                                {404, "Not Found"},
                                                {429, "Too Many Requests"},
                                                {500, "Internal Server Error"},
                                                {503, "Service Unavailable"},
                                                {299, ""}};
  for (const auto &[code, text] : cases) {
    Response r = get(client, "https://youtube.com/status/" + std::to_string(code));
    EXPECT_EQ(r.status, code);
    EXPECT_EQ(r.status_text, text) << code;
  }
}

TEST_F(HttpClientTest, PostSendsBodyAndHeaders) {
  Client client(options(home_.path() / ".cookies"));
  std::atomic<bool> canceled{false};
  Request request{"POST", "https://www.youtube.com/echo", {{"X-Client-Name", "1"}}, "{\"a\":1}"};
  Response r = client.send(request, site_scope, canceled);
  EXPECT_EQ(r.body, "POST 1 {\"a\":1}");
}

TEST_F(HttpClientTest, RedirectsWithinScopeAreFollowedHopByHop) {
  Client client(options(home_.path() / ".cookies"));
  // Three requests in all: the 301 to the www host, the 302 to "/page" and the page itself. The
  // URL in the answer is that of the last one.
  Response r = get(client, "https://youtube.com/hop-to-www");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.url, "https://www.youtube.com/page");
  EXPECT_EQ(r.body, "<html>hello</html>");

  std::atomic<bool> canceled{false};
  Response other = client.send(
      Request{"POST", "https://www.youtube.com/see-other", {{"X-Client-Name", "7"}}, "data"},
      site_scope, canceled);
  // The custom header survives the hop while the body is dropped, which leaves a space at the end.
  EXPECT_EQ(other.body, "GET 7 ") << "a 303 answer turns the POST into a GET without body";
}

TEST_F(HttpClientTest, EveryHopIsCheckedAgainstTheScope) {
  Client client(options(home_.path() / ".cookies"));
  const std::pair<std::string, std::string> cases[] = {
      {"https://www.youtube.com/leave", "https://evil.example/page"},
      {"https://www.youtube.com/downgrade", "http://www.youtube.com/page"},
  };
  // The starting URLs are within the scope, so the refusal must come at the redirect, and its text
  // names the target and not the URL first asked for.
  for (const auto &[url, refused] : cases) {
    try {
      get(client, url);
      ADD_FAILURE() << url << " was followed";
    } catch (const RequestError &e) {
      EXPECT_EQ(std::string(e.what()), "url not allowed on the configured scope: " + refused);
    }
  }
  for (const auto &seen : hosts_seen())
    EXPECT_EQ(seen.find("evil.example"), std::string::npos) << seen;

  // A scope that admits anything still never gets an http: hop.
  std::atomic<bool> canceled{false};
  // Admits every URL, so the refusal of the http: target can come only from the client itself.
  auto anything = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_THROW(
      client.send(Request{"GET", "https://www.youtube.com/downgrade", {}, {}}, anything, canceled),
      RequestError);
}

TEST_F(HttpClientTest, RedirectLoopsStop) {
  Client client(options(home_.path() / ".cookies"));
  EXPECT_THROW(get(client, "https://youtube.com/loop"), RequestError);
  // The first request and at most ten redirects after it.
  EXPECT_LE(hosts_seen().size(), 11u);
}

TEST_F(HttpClientTest, HeadersThatCouldSplitTheRequestAreRefusedBeforeSending) {
  Client client(options(home_.path() / ".cookies"));
  // A line break would start a header line of its own, and a NUL could end the value early; its
  // length is given so that the NUL is really part of the string. A name may be neither empty nor
  // hold a space.
  const HeaderList cases[] = {
      {{"X-Client-Name", "1\r\nX-Injected: yes"}},
      {{"X-Client-Name", "1\nX"}},
      {{"X-Client-Name", std::string("1\0X", 3)}},
      {{"Bad Name", "1"}},
      {{"", "1"}},
  };
  for (const auto &headers : cases) {
    std::atomic<bool> canceled{false};
    EXPECT_THROW(client.send(Request{"GET", "https://www.youtube.com/echo", headers, {}},
                             site_scope, canceled),
                 RequestError);
  }
  // The server has seen no request, so the headers were refused before anything was sent.
  EXPECT_TRUE(hosts_seen().empty());
}

TEST_F(HttpClientTest, AnUntrustedCertificateFails) {
  auto o = options(home_.path() / ".cookies");
  // Without this file the test certificate has no issuer the client trusts, so the connection must
  // fail although the server is the same.
  o.ca_file.reset();
  Client client(o);
  EXPECT_THROW(get(client, "https://www.youtube.com/page"), RequestError);
}

TEST_F(HttpClientTest, CookiesArePersistedAndSentInTheNextRun) {
  const auto jar = home_.path() / "cache" / "app" / ".cookies";
  {
    // The inner block ends the first client, as a program's exit would, before the jar is read and
    // opened again.
    Client client(options(jar));
    ASSERT_TRUE(std::filesystem::exists(jar)) << "the jar is created at start";
    get(client, "https://www.youtube.com/set-cookie");
  }
  // The jar is a text file with fields parted by tabs, the name directly before the value.
  EXPECT_NE(read_file(jar).find("VISITOR\tabc123"), std::string::npos) << read_file(jar);
  struct stat st {};
  ASSERT_EQ(::stat(jar.c_str(), &st), 0);
  // The mask keeps the permission bits alone: the owner may read and write, and nobody else has
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Client next_run(options(jar));
  EXPECT_EQ(get(next_run, "https://www.youtube.com/show-cookie").body, "VISITOR=abc123");
}

TEST_F(HttpClientTest, ADamagedJarStartsEmptyAndIsRewritten) {
  const auto jar = home_.path() / ".cookies";
  {
    std::ofstream out(jar, std::ios::binary);
    // A line without the jar's fields, a control byte, and a line of tabs with nothing between
    // them.
    out << "this is \x01 not a cookie jar\n\t\t\n";
  }
  Client client(options(jar));
  // No cookie comes out of the damaged file, and the start does not fail over it. The server reads
  // a missing Cookie header as an empty string.
  EXPECT_EQ(get(client, "https://www.youtube.com/show-cookie").body, "");
  get(client, "https://www.youtube.com/set-cookie");
  // The client is still alive here, so the jar must have been written by the time the request
  // returned, not just when the client ends.
  const std::string text = read_file(jar);
  EXPECT_EQ(text.find("not a cookie jar"), std::string::npos);
  EXPECT_NE(text.find("VISITOR\tabc123"), std::string::npos);
}

TEST_F(HttpClientTest, StaleTemporariesOfTheJarGoWhenItOpens) {
  const auto dir = home_.path() / "cache";
  std::filesystem::create_directories(dir);
  // A save cut short by a kill (a dot before the file's own name), and names that only look alike.
  std::ofstream(dir / "..cookies.tmp-Ab12Cd") << "# Netscape HTTP Cookie File\n";
  // A temporary's name is a dot, the jar's name, ".tmp-" and six characters. These differ by one
  // character too few, something after the six, a missing leading dot and another file's name, so
  // each must stay.
  const char *kept[] = {"..cookies.tmp-Ab12C", "..cookies.tmp-Ab12Cd.keep", ".cookies.tmp-Ab12Cd",
                        ".app-data.json.tmp-Ab12Cd"};
  for (const char *name : kept)
    std::ofstream(dir / name) << "kept";
  Client client(options(dir / ".cookies"));
  EXPECT_FALSE(std::filesystem::exists(dir / "..cookies.tmp-Ab12Cd"));
  for (const char *name : kept)
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

TEST_F(HttpClientTest, AJarThatCannotBeCreatedFailsTheStart) {
  // A regular file stands where the jar's directory would have to be, so the directory cannot be
  // made and the constructor must throw.
  const auto blocker = home_.path() / "not-a-dir";
  std::ofstream(blocker) << "x";
  EXPECT_ANY_THROW(Client(options(blocker / ".cookies")));
}

TEST_F(HttpClientTest, AnythingButARegularFileInTheJarsPlaceFailsTheStartAtOnce) {
  // What to put in the jar's place, how to make it, and a piece of the message expected for it.
  struct Case {
    const char *kind;
    std::function<void(const std::filesystem::path &)> make;
    const char *refusal;
  };
  const Case cases[] = {
      {"FIFO", [](const auto &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is a FIFO, not a regular file"},
      {"FIFO through a link",
       [](const auto &p) {
         // The link has the jar's name and the FIFO another, so the check has to look at what the
         // link leads to.
         ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
         std::filesystem::create_symlink(p.string() + ".fifo", p);
       },
       "it is a FIFO, not a regular file"},
      {"device", [](const auto &p) { std::filesystem::create_symlink("/dev/null", p); },
       "it is a device, not a regular file"},
      {"directory", [](const auto &p) { std::filesystem::create_directory(p); }, "directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir here;
    const auto jar = here.path() / ".cookies";
    // An assertion that fails inside the lambda leaves only the lambda, and the case goes on.
    c.make(jar);

    std::promise<std::string> refusal;
    auto refused = refusal.get_future();
    // Opening a FIFO to read waits until someone opens it to write, so the start runs on a thread
    // of its own and hands its message over through the promise. An empty text means that the
    // start went through.
    std::thread starter([&] {
      try {
        Client client(options(jar));
        refusal.set_value("");
      } catch (const std::system_error &e) {
        refusal.set_value(e.what());
      }
    });
    // Five seconds is the limit for a start that should be refused at once.
    if (refused.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let a start stuck on the FIFO go, so the failure is reported instead of hanging.
      ::close(::open(jar.c_str(), O_WRONLY | O_NONBLOCK));
      // The thread must be joined before FAIL leaves the test, since destroying a thread that can
      // still be joined ends the whole process.
      starter.join();
      FAIL() << "the start waited on the " << c.kind;
    }
    starter.join();
    const std::string text = refused.get();
    // The message has to name the jar's path as well as the reason; the empty text of a start that
    // went through fails here too.
    EXPECT_NE(text.find(jar.string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::is_regular_file(jar)) << "what stands there is left alone";
  }
}

TEST_F(HttpClientTest, CancelEndsARunningRequest) {
  Client client(options(home_.path() / ".cookies"));
  std::atomic<bool> canceled{false};
  // Sets the flag from another thread 200 ms in, while the main thread is held in send and the
  // route is still waiting.
  std::thread canceler([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    canceled = true;
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    client.send(Request{"GET", "https://www.youtube.com/slow", {}, {}}, site_scope, canceled);
    ADD_FAILURE() << "the request finished";
  } catch (const RequestError &e) {
    // The text tells a cancel from a timeout or a broken connection, which end in the same
    // exception type.
    EXPECT_EQ(std::string(e.what()), canceled_text);
  }
  canceler.join();
  // Well below the five seconds the route may take, so the request was cut short and did not wait
  // for its answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(HttpText, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(to_text_lossy("caf\xc3\xa9"), "caf\xc3\xa9");
  // The literal is split because a hex escape takes in every hex digit that follows, and the b
  // would be read as part of it. The one invalid byte becomes ef bf bd, the UTF-8 form of U+FFFD.
  EXPECT_EQ(to_text_lossy("a\xff"
                          "b"),
            "a\xef\xbf\xbd"
            "b");
  // A NUL is valid text and stays; the explicit length of 3 carries it past the end of a C string.
  EXPECT_EQ(to_text_lossy(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

} // namespace
} // namespace shell::plugins::http
