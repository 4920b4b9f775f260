#include "server.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "listener.hpp"
#include "navigation.hpp"
#include "request_path.hpp"

namespace pelmora::localhost {
namespace {

const std::string page = "<!doctype html><html><head></head><body>page</body></html>";
const std::string script = "console.log('app');";
const std::string style = "body{color:red}";
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0');
const std::string csp = "default-src 'self'; script-src 'self'";

class TestAssets : public shell::AssetTable {
public:
  std::map<std::string, std::string, std::less<>> files;
  std::set<std::string, std::less<>> corrupt;

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (corrupt.contains(key))
      return std::nullopt;
    auto it = files.find(key);
    if (it == files.end())
      return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<shell::CspHash> csp_hashes(std::string_view key) const override {
    return {{shell::CspHash::Kind::script, "'sha256-abc='"}};
  }
};

TestAssets fixture_assets() {
  TestAssets a;
  a.files = {{"/index.html", page},
             {"/assets/index-1a2b.js", script},
             {"/assets/index-1a2b.css", style},
             {"/icon.png", png},
             {"/a b.js", script},
             {"/broken.js", script}};
  a.corrupt = {"/broken.js"};
  return a;
}

// A client on a raw socket, so malformed input reaches the server as written.
class RawClient {
public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Everything until the server closes (or the read times out).
  std::string read_all() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  // One response framed by Content-Length (the body is skipped for HEAD).
  std::string read_response(bool head = false) {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1)
      out += c;
    auto pos = out.find("Content-Length: ");
    std::size_t length = pos == std::string::npos || head ? 0 : std::stoul(out.substr(pos + 16));
    std::string body(length, '\0');
    std::size_t got = 0;
    while (got < length) {
      ssize_t n = ::recv(fd_, body.data() + got, length - got, 0);
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    return out + body.substr(0, got);
  }
  // True when the peer closes (or resets) the connection within `within`; any data is skipped.
  bool wait_closed(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0)
        continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        return true;
    }
    return false;
  }
  void reset() {
    linger l{1, 0}; // close with RST, as a client that vanishes mid-response does
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
  bool connected_ = false;
};

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

Response parse(const std::string &raw) {
  Response r;
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.size() < 12)
    return r;
  r.status = std::stoi(raw.substr(9, 3));
  std::size_t line = raw.find("\r\n") + 2;
  while (line < head_end) {
    auto end = raw.find("\r\n", line);
    auto colon = raw.find(':', line);
    r.headers[raw.substr(line, colon - line)] = raw.substr(colon + 2, end - colon - 2);
    line = end + 2;
  }
  r.body = raw.substr(head_end + 4);
  return r;
}

class LoopbackServer : public ::testing::Test {
protected:
  void SetUp() override { start(fixture_assets()); }

  void start(TestAssets a, ServerLimits limits = {}) {
    server_.reset();
    assets_ = std::move(a);
    auto bound = listen_on("127.0.0.1", 0);
    ASSERT_TRUE(std::holds_alternative<Listener>(bound)) << std::get<std::string>(bound);
    server_ = std::make_unique<Server>(
        std::move(std::get<Listener>(bound)),
        [this](std::string_view path) { return shell::serve_asset(assets_, csp, path); }, limits);
    port_ = server_->port();
  }

  Response request(const std::string &method, const std::string &target,
                   const std::string &extra_headers = "") {
    RawClient c(port_);
    EXPECT_TRUE(c.connected());
    // A bodiless POST still says so; httplib refuses one without a length.
    const bool body_method = method == "POST" || method == "PUT" || method == "PATCH";
    c.send(method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
           (body_method ? "Content-Length: 0\r\n" : "") + extra_headers + "\r\n");
    return parse(c.read_all());
  }

  TestAssets assets_;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
};

TEST_F(LoopbackServer, AnswersEveryPathFromTheTable) {
  struct Case {
    const char *method;
    const char *target;
    const char *type;
    bool policy;
    const std::string *body; // null: empty body
  };
  const Case cases[] = {
      {"GET", "/", "text/html", true, &page},
      {"GET", "/index.html", "text/html", true, &page},
      {"GET", "/index", "text/html", true, &page},
      {"GET", "/?tab=2#x", "text/html", true, &page},
      {"GET", "/assets/", "text/html", true, &page},
      {"GET", "/library/channel/UC123", "text/html", true, &page}, // a route of the page
      {"GET", "/assets/index-1a2b.js", "text/javascript", false, &script},
      {"GET", "/assets/index-1a2b.js?v=1", "text/javascript", false, &script},
      {"GET", "/assets/index-1a2b.css", "text/css", false, &style},
      {"GET", "/icon.png", "image/png", false, &png},
      {"GET", "/%61ssets/index-1a2b.js", "text/javascript", false, &script},
      {"GET", "/a%20b.js", "text/javascript", false, &script},
      {"GET", "http://localhost/assets/index-1a2b.css", "text/css", false, &style},
      {"GET", "/broken.js", "text/html", true, &page}, // a stream that does not decode
      {"GET", "/%2e%2e/%2e%2e/etc/passwd", "text/html", true, &page},
      {"GET", "/..%2F..%2Fetc%2Fpasswd", "text/html", true, &page},
      {"GET", "/%FF", "text/html", true, &page},
      {"GET", "/%2525", "text/html", true, &page},
      {"GET", "/%G1", "text/html", true, &page}, // not a URI: taken whole
      {"POST", "/", "text/html", true, &page},
      {"DELETE", "/icon.png", "image/png", false, &png},
      {"HEAD", "/", "text/html", true, nullptr},
      {"HEAD", "/assets/index-1a2b.js", "text/javascript", false, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto r = request(c.method, c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["Content-Type"], c.type);
    EXPECT_EQ(r.headers.contains("Content-Security-Policy"), c.policy);
    EXPECT_EQ(r.body, c.body ? *c.body : std::string());
    if (c.policy) {
      EXPECT_EQ(r.headers["Content-Security-Policy"],
                "default-src 'self'; script-src 'self' 'sha256-abc='");
    }
    if (std::string(c.method) == "HEAD") { // same head as the GET, body left out
      auto size = std::string(c.target) == "/" ? page.size() : script.size();
      EXPECT_EQ(r.headers["Content-Length"], std::to_string(size));
    }
  }
}

TEST_F(LoopbackServer, SendsTheFilesUncompressedAndWhole) {
  auto r = request("GET", "/assets/index-1a2b.js",
                   "Accept-Encoding: gzip, deflate, br\r\nRange: bytes=0-3\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.headers.contains("Content-Encoding"));
  EXPECT_EQ(r.body, script);
}

TEST_F(LoopbackServer, NothingToServeIs500WithEmptyBody) {
  TestAssets no_page = fixture_assets();
  no_page.files.erase("/index.html");
  start(std::move(no_page));
  auto r = request("GET", "/missing");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(request("GET", "/icon.png").status, 200); // and the server goes on
}

TEST_F(LoopbackServer, KeepsConnectionsAlive) {
  RawClient c(port_);
  ASSERT_TRUE(c.connected());
  c.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(parse(c.read_response()).body, page);
  c.send("POST /icon.png HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(parse(c.read_response()).body, png);
  c.send("HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(parse(c.read_response(true)).status, 200);
  c.send("GET /assets/index-1a2b.css HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(parse(c.read_response()).body, style);
}

TEST_F(LoopbackServer, SurvivesMalformedAndAbandonedRequests) {
  const std::string garbage[] = {
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", // a TLS hello
      "GET\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n",
      "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nabc",
      "GET / HTTP/1.1\r\nHost: localhost\r\n", // never finished
  };
  for (const auto &bytes : garbage) {
    RawClient c(port_);
    ASSERT_TRUE(c.connected());
    c.send(bytes);
    c.reset();
  }
  // A client that asks for a lot and goes away without reading.
  for (int i = 0; i < 4; ++i) {
    RawClient c(port_);
    ASSERT_TRUE(c.connected());
    for (int j = 0; j < 50; ++j)
      c.send("GET /icon.png HTTP/1.1\r\nHost: localhost\r\n\r\n");
    c.reset();
  }
  // The complete ones get a refusal at once; the binary one and the last two are only dropped
  // after the read time-out.
  for (std::size_t i = 1; i + 2 < std::size(garbage); ++i) {
    RawClient c(port_);
    c.send(garbage[i]);
    auto r = parse(c.read_response(true));
    EXPECT_NE(r.status, 200) << garbage[i].substr(0, 40);
  }
  auto r = request("GET", "/assets/index-1a2b.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, script);
}

TEST_F(LoopbackServer, ALongPathIsAnsweredOnSmallThreadStacks) {
  // Threads get 2 MiB stacks where the stack limit is unlimited; a long path must still be an
  // ordinary request, whatever any page or program on this machine sends.
  pthread_attr_t old_default, small;
  ASSERT_EQ(pthread_getattr_default_np(&old_default), 0);
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 2 * 1024 * 1024);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  start(fixture_assets());
  // The server makes its threads as it starts serving: the small stacks stay the default until
  // it has answered.
  auto r = request("GET", "/" + std::string(8150, 'a'));
  std::string ranges = "bytes=0-1";
  while (ranges.size() < 8000)
    ranges += ",0-1";
  auto ranged = request("GET", "/", "Range: " + ranges + "\r\n");
  pthread_setattr_default_np(&old_default);
  pthread_attr_destroy(&small);
  pthread_attr_destroy(&old_default);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, page);
  EXPECT_EQ(ranged.body, page);
}

TEST_F(LoopbackServer, ConnectionsHeldOpenDoNotStallOthers) {
  // More idle keep-alive connections than the pool starts with.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<RawClient>(port_));
    idle.back()->send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(parse(idle.back()->read_response()).status, 200);
  }
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(request("GET", "/icon.png").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST_F(LoopbackServer, MethodAndHeadersDoNotChangeTheAnswer) {
  // Everything but the date must equal the plain GET's answer, byte for byte.
  auto answer_to = [&](const std::string &request, bool head = false) {
    RawClient c(port_);
    EXPECT_TRUE(c.connected());
    c.send(request);
    auto r = parse(c.read_response(head));
    if (r.status == 100) // the interim answer to "Expect: 100-continue"
      r = parse(c.read_response(head));
    r.headers.erase("Date");
    return r;
  };
  for (const char *target : {"/", "/assets/index-1a2b.js"}) {
    const auto get =
        answer_to(std::string("GET ") + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_EQ(get.status, 200);
    struct Case {
      const char *method;
      std::string headers; // after Host
      std::string body;
    };
    const Case cases[] = {
        {"POST", "", ""}, // no body and no length
        {"PUT", "", ""},
        {"PATCH", "", ""},
        {"DELETE", "", ""},
        {"OPTIONS", "", ""},
        {"TRACE", "", ""},
        {"PROPFIND", "", ""},
        {"FOO", "", ""},
        {"POST", "Content-Length: 5\r\n", "hello"},
        {"POST", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"},
        {"PUT", "Content-Length: 3\r\nExpect: 100-continue\r\n", "abc"},
        {"GET", "Range: bytes=0-3\r\n", ""},
        {"GET", "Range: bytes=999999-\r\n", ""}, // past the end
        {"GET", "Range: bytes=abc\r\n", ""},     // not a range at all
        {"GET", "Range: bytes=0-1,2-3\r\n", ""},
        {"GET", "If-Range: x\r\nRange: bytes=0-0\r\n", ""},
        {"GET", "If-None-Match: *\r\nIf-Modified-Since: Sat, 1 Jan 2050 00:00:00 GMT\r\n", ""},
        {"GET", "Accept-Encoding: gzip, deflate, br\r\n", ""},
        {"GET", "Accept: application/json\r\n", ""},
        {"HEAD", "", ""},
        {"HEAD", "Range: bytes=0-3\r\n", ""},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + target + " " + c.headers);
      const bool head = std::string(c.method) == "HEAD";
      auto r = answer_to(std::string(c.method) + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" +
                             c.headers + "\r\n" + c.body,
                         head);
      EXPECT_EQ(r.status, get.status);
      auto headers = r.headers;
      headers.erase("Connection"); // a 100-continue answer may end the connection
      auto expected = get.headers;
      expected.erase("Connection");
      EXPECT_EQ(headers, expected);
      EXPECT_EQ(r.body, head ? std::string() : get.body);
    }
  }
}

std::size_t entries(const char *dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir))
    ++n;
  return n;
}
std::size_t thread_count() { return entries("/proc/self/task"); }
std::size_t open_files() { return entries("/proc/self/fd"); }

TEST_F(LoopbackServer, ConnectionFloodsNeitherAddThreadsNorStayOpen) {
  const std::size_t before = thread_count();
  const ServerLimits limits{
      .workers = 2, .max_connections = 40, .idle_timeout = std::chrono::seconds(2)};
  start(fixture_assets(), limits);
  const std::size_t serving = thread_count();
  EXPECT_LE(serving, before + limits.workers + 1);
  const std::size_t files_serving = open_files();

  // Idle connections, half-sent requests and kept-alive ones, up to the cap.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 36; ++i) {
    clients.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(clients.back()->connected());
    if (i % 3 == 1)
      clients.back()->send("GET / HTTP/1.1\r\nHost: loc");
    if (i % 3 == 2) {
      clients.back()->send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
      EXPECT_EQ(parse(clients.back()->read_response()).status, 200);
    }
  }
  // The server answers beside them, on the threads it had.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(request("GET", "/icon.png").body, png);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(thread_count(), serving);

  // Past the cap, connections are left to the system's queue: the server holds no more of them.
  // Client and server share this process, so the server's part is what the clients do not hold.
  for (int i = 0; i < 30; ++i)
    clients.push_back(std::make_unique<RawClient>(port_));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(open_files() - files_serving, clients.size() + limits.max_connections);
  EXPECT_EQ(thread_count(), serving);

  // Every quiet connection is closed once the idle time-out has passed, those taken from the
  // queue after the first ones left included.
  for (auto &c : clients)
    EXPECT_TRUE(c->wait_closed(std::chrono::seconds(8)));
  EXPECT_EQ(request("GET", "/").body, page);
  EXPECT_EQ(thread_count(), serving);
}

TEST_F(LoopbackServer, StopsPromptlyAndFreesThePort) {
  // Requests still being answered when the stop comes: each is finished or dropped, none hangs.
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 8; ++i) {
    busy.push_back(std::make_unique<RawClient>(port_));
    for (int j = 0; j < 20; ++j)
      busy.back()->send("GET /icon.png HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  const auto before = std::chrono::steady_clock::now();
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  for (auto &c : busy)
    EXPECT_TRUE(c->wait_closed(std::chrono::seconds(2)));
  RawClient c(port_);
  EXPECT_FALSE(c.connected());
  auto again = listen_on("127.0.0.1", port_);
  EXPECT_TRUE(std::holds_alternative<Listener>(again));
}

// A lookup that waits (the main script decoding on a loaded machine) holds up only its own
// request: the other connections' requests are taken by the other workers in the order they came,
// whatever connection they came on. Stopping with a lookup in hand and requests waiting ends once
// that lookup returns, and closes the waiting connections unanswered.
TEST(LoopbackQueue, SlowAnswerHoldsUpOnlyItsOwnRequest) {
  const TestAssets assets = fixture_assets();
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  int slow_started = 0;
  auto bound = listen_on("127.0.0.1", 0);
  ASSERT_TRUE(std::holds_alternative<Listener>(bound));
  Server server(
      std::move(std::get<Listener>(bound)),
      [&](std::string_view path) {
        if (path == "/slow.js") {
          std::unique_lock lock(mutex);
          ++slow_started;
          changed.notify_all();
          changed.wait(lock, [&] { return release; });
        }
        return shell::serve_asset(assets, csp, path);
      },
      ServerLimits{.workers = 2});
  const std::string get_slow = "GET /slow.js HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const std::string get_page = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";

  // Connections opened and used before the slow request, so some share whatever the slow one's
  // connection shares.
  RawClient slow(server.port());
  std::vector<std::unique_ptr<RawClient>> others;
  for (int i = 0; i < 16; ++i)
    others.push_back(std::make_unique<RawClient>(server.port()));
  for (auto &other : others) {
    other->send(get_page);
    EXPECT_EQ(parse(other->read_response()).body, page);
  }
  slow.send(get_page);
  EXPECT_EQ(parse(slow.read_response()).body, page);
  slow.send(get_slow);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return slow_started == 1; }));
  }
  // Every other connection is answered, several times over, by the one free worker.
  for (auto &other : others)
    for (int j = 0; j < 3; ++j) {
      other->send(get_page);
      const Response r = parse(other->read_response());
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, page);
    }

  // A second slow request takes the other worker; requests behind it wait in the queue.
  RawClient second(server.port());
  second.send(get_slow);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return slow_started == 2; }));
  }
  RawClient waiting(server.port());
  waiting.send(get_page);
  std::thread stopper([&] { server.stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  stopper.join();
  // The lookups in hand were finished; the waiting request got no answer, only a closed
  // connection.
  EXPECT_TRUE(waiting.wait_closed(std::chrono::seconds(2)));
  EXPECT_TRUE(slow.wait_closed(std::chrono::seconds(2)));
  EXPECT_TRUE(second.wait_closed(std::chrono::seconds(2)));
}

TEST(Listener, TakenPortReportsTheSystemError) {
  auto first = listen_on("127.0.0.1", 0);
  ASSERT_TRUE(std::holds_alternative<Listener>(first));
  auto port = std::get<Listener>(first).port();
  auto second = listen_on("127.0.0.1", port);
  ASSERT_TRUE(std::holds_alternative<std::string>(second));
  EXPECT_NE(std::get<std::string>(second).find("Address already in use"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<std::string>(listen_on("no-such-host.invalid", 0)));
}

TEST(RequestPath, FromTarget) {
  const std::pair<const char *, const char *> cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/a/b?x=1", "/a/b"},
      {"/a#frag", "/a"},
      {"?only=query", "/"},
      {"http://localhost:1234/x/y?z", "/x/y"},
      {"http://localhost:1234", "/"},
      {"http://[::1]:80/v6", "/v6"},
      {"/%2e%2e/x", "/%2e%2e/x"}, // still encoded; decoding is the lookup's
      {"/a b?c", "/a b?c"},       // no URI reference: taken whole
      {"/%zz?q", "/%zz?q"},
      {"/x?a#b#c", "/x?a#b#c"},
      {"*", "*"},
  };
  for (const auto &[target, path] : cases)
    EXPECT_EQ(request_path(target), path) << target;
}

TEST(Navigation, LoopbackUrlAndScript) {
  EXPECT_EQ(loopback_url(2572), "http://localhost:2572");
  EXPECT_EQ(loopback_url(65535), "http://localhost:65535");
  EXPECT_EQ(loopback_url(7), "http://localhost:7");
  EXPECT_EQ(navigation_script(2572), "window.location.replace('http://localhost:2572')");
}

} // namespace
} // namespace pelmora::localhost
