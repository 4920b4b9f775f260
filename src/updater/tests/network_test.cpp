// The check and the download against a real HTTPS release server on 127.0.0.1: the endpoint
// sequence, the request, the download texts and lengths, and a whole download-and-install.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "release_fixture.hpp"
#include "tls_fixture.hpp"
#include "updater/download.hpp"
#include "updater/error.hpp"
#include "updater/version.hpp"

namespace {

using namespace pelmora::updater;
using namespace pelmora::updater::testing;
using shell::plugins::testing::TlsServer;
namespace fs = std::filesystem;

// One HTTPS release server for the whole program, with a log of what it was asked.
struct ReleaseServer {
  // Handlers run on the server's own threads while the test body runs on another, so the logs and
  // maps below are written under this lock.
  std::mutex mutex;
  std::vector<std::string> asked; // "path?query"
  std::vector<std::pair<std::string, std::string>> last_headers;
  std::map<std::string, std::string> manifests;
  std::map<std::string, std::string> packages;
  // Set by the destructor and polled by the /stall route, which would otherwise go on waiting for
  // up to four seconds at exit.
  std::atomic<bool> stopping{false};
  // Whether the handshake offers HTTP/2 besides HTTP/1.1, as release servers commonly do (this one
  // speaks HTTP/1.1 only, so a client taking the offer fails), and the protocol agreed last.
  std::atomic<bool> offer_http2{false};
  std::string agreed;
  // The order of these three members matters: the certificate is made inside dir, and the server
  // is built from the certificate. Destruction runs the other way, so the server goes first, while
  // the directory, the maps and the mutex its handlers use still exist.
  TempDir dir;
  shell::plugins::testing::TestCertificate cert =
      shell::plugins::testing::make_test_certificate(dir.path());
  TlsServer server{cert};

  // OpenSSL calls this during the handshake with the protocols the client offers in `in`. It takes
  // a plain function pointer, hence the static method with the ReleaseServer passed through
  // `self`.
  static int select_protocol(SSL *, const unsigned char **out, unsigned char *out_length,
                             const unsigned char *in, unsigned int in_length, void *self) {
    auto &s = *static_cast<ReleaseServer *>(self);
    // ALPN lists put a length byte before each name: 2 for h2, 8 for http/1.1. The terminating NUL
    // is not part of the list, so the call below passes sizeof minus one, 12 bytes for `both`. The
    // arrays are static because the selected name may point into them and is read after this
    // function returns.
    static const unsigned char both[] = "\x02h2\x08http/1.1";
    static const unsigned char one[] = "\x08http/1.1";
    const bool http2 = s.offer_http2;
    unsigned char *selected = nullptr;
    // The server's list is walked in order, so h2 wins whenever both sides have it. With nothing
    // in common, the handshake goes on without an agreed protocol and `agreed` keeps its earlier
    // value.
    if (SSL_select_next_proto(&selected, out_length, http2 ? both : one,
                              http2 ? sizeof both - 1 : sizeof one - 1, in,
                              in_length) != OPENSSL_NPN_NEGOTIATED)
      return SSL_TLSEXT_ERR_NOACK;
    *out = selected;
    std::lock_guard lock(s.mutex);
    s.agreed.assign(reinterpret_cast<const char *>(selected), *out_length);
    return SSL_TLSEXT_ERR_OK;
  }

  ReleaseServer() {
    auto &r = server.routes();
    // The callback and the route lambdas hold `this`, so the object must stay at one address for
    // as long as the server runs.
    SSL_CTX_set_alpn_select_cb(r.ssl_context(), select_protocol, this);
    // Recorded before the answer goes out: a logger runs after it, so a test reading what was
    // asked right after its request could find the previous request there.
    r.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &) {
      // The lock is released when this handler returns, before a route handler takes the same
      // non-recursive mutex.
      std::lock_guard lock(mutex);
      std::string line = req.path;
      // Parameters come decoded and sorted by name, not in the order sent: "?v=1&a=2" is logged as
      // "?a=2&v=1". Expected values in the tests must be written in that form.
      if (!req.params.empty()) {
        line += "?";
        for (const auto &[k, v] : req.params)
          line += k + "=" + v + "&";
        // Drops the "&" left after the last parameter.
        line.pop_back();
      }
      asked.push_back(line);
      last_headers.assign(req.headers.begin(), req.headers.end());
      // Unhandled lets the request go on to its route; this handler only records.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Answers with the status named in the path. The body is the same for each, and the 299
    // download test compares it.
    r.Get(R"(/status/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("status body", "text/plain");
    });
    r.Get("/notjson", [](const httplib::Request &, httplib::Response &res) {
      res.set_content("<html>not json</html>", "text/html");
    });
    r.Get(R"(/manifest/(.*))", [this](const httplib::Request &req, httplib::Response &res) {
      std::lock_guard lock(mutex);
      res.set_content(manifests.at(req.matches[1]), "application/json");
    });
    r.Get(R"(/redirect/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
      // Counts down to 0 and then points at the manifest, so /redirect/N makes N+1 redirects:
      // /redirect/3 gives four, /redirect/10 gives eleven.
      const int left = std::stoi(req.matches[1]);
      res.status = 302;
      res.set_header("Location", left > 0 ? url("/redirect/" + std::to_string(left - 1))
                                          : url("/manifest/newer"));
    });
    // Sends the client from HTTPS to plain HTTP, which it is expected to refuse without a second
    // request.
    r.Get("/to-http", [this](const httplib::Request &, httplib::Response &res) {
      res.status = 302;
      res.set_header("Location", "http://localhost:" + std::to_string(server.port()) + "/x");
    });
    r.Get(R"(/linux/latest.json)", [this](const httplib::Request &, httplib::Response &res) {
      std::lock_guard lock(mutex);
      res.set_content(manifests.at("newer"), "application/json");
    });
    // Bodies in pieces, with a pause between them so that each arrives on its own.
    r.Get("/chunks", [](const httplib::Request &, httplib::Response &res) {
      // The declared length is 10, and the provider is called again with the offset reached so
      // far. `at` holds the offset where each piece starts, so one call writes one piece: 3 bytes
      // at 0, 4 at 3 and 3 at 7.
      res.set_content_provider(10, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink &sink) {
                                 static const char *pieces[] = {"abc", "defg", "hij"};
                                 const size_t at[] = {0, 3, 7};
                                 for (int i = 0; i < 3; ++i)
                                   if (at[i] == offset) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(60));
                                     sink.write(pieces[i], std::strlen(pieces[i]));
                                   }
                                 return true;
                               });
    });
    r.Get("/unsized", [](const httplib::Request &, httplib::Response &res) {
      // Chunked encoding carries no Content-Length. Offsets 0 and 5 each write five bytes and
      // offset 10 ends the body, giving "1234512345".
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t offset, httplib::DataSink &sink) {
                                         if (offset < 10)
                                           sink.write("12345", 5);
                                         else
                                           sink.done();
                                         return true;
                                       });
    });
    r.Get("/lying-length", [](const httplib::Request &, httplib::Response &res) {
      // Promises 100 bytes but stops after 10, so the client sees a body cut short.
      res.set_content_provider(100, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink &sink) {
                                 if (offset > 0)
                                   return false; // closes the connection
                                 sink.write("only ten b", 10);
                                 return true;
                               });
    });
    r.Get("/stall", [this](const httplib::Request &, httplib::Response &res) {
      res.set_content_provider(100, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink &sink) {
                                 // One byte goes out, then nothing for up to 40 waits of 100 ms.
                                 // That is well past the client's one-second low-speed limit, so
                                 // the client has to give up first.
                                 if (offset == 0) {
                                   sink.write("1", 1);
                                   return true;
                                 }
                                 for (int i = 0; i < 40 && !stopping; ++i)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                 return false;
                               });
    });
    // Ten bytes under the Content-Length value in the path, the end told by closing.
    r.Get(R"(/length/(.*))", [](const httplib::Request &req, httplib::Response &res) {
      // This overload takes no length and so adds no header of its own, which leaves room for the
      // one set below.
      res.set_content_provider("application/octet-stream",
                               [](size_t offset, httplib::DataSink &sink) {
                                 if (offset == 0)
                                   sink.write("0123456789", 10);
                                 else
                                   sink.done();
                                 return true;
                               });
      // The path was percent-decoded before matching, so the header carries the raw text, even one
      // that is not a number: /length/%2B%35 sends "+5".
      res.set_header("Content-Length", req.matches[1]);
    });
    // The status in the path and its headers, then the connection closes before any body byte.
    r.Get(R"(/cut/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
      res.status = std::stoi(req.matches[1]);
      // The provider fails on its first call, so none of the promised 100 bytes is written.
      res.set_content_provider(100, "application/json",
                               [](size_t, size_t, httplib::DataSink &) { return false; });
    });
    r.Get("/empty", [](const httplib::Request &, httplib::Response &res) {
      res.set_content("", "application/octet-stream");
    });
    r.Get(R"(/package/(.*))", [this](const httplib::Request &req, httplib::Response &res) {
      std::lock_guard lock(mutex);
      res.set_content(packages.at(req.matches[1]), "application/octet-stream");
    });
    // Started last, so that the handlers and the protocol callback are in place before a request
    // can arrive.
    server.start();
  }

  // Reads the port on each call. The redirect routes call it while answering, when the server is
  // already started.
  std::string url(const std::string &path) const {
    return "https://localhost:" + std::to_string(server.port()) + path;
  }
  // Replaces an earlier manifest of the same name, so a fixture can set the same names again
  // before each test.
  void serve_manifest(const std::string &name, const std::string &json) {
    std::lock_guard lock(mutex);
    manifests[name] = json;
  }
  void serve_package(const std::string &name, const std::string &bytes) {
    std::lock_guard lock(mutex);
    packages[name] = bytes;
  }
  // Reads and empties the log in one step under the lock, so each caller sees just the requests
  // made since the last call.
  std::vector<std::string> take_asked() {
    std::lock_guard lock(mutex);
    return std::exchange(asked, {});
  }

  // Emptied on reading as well, so a later handshake without an agreed protocol shows up as an
  // empty string and not as the previous result.
  std::string take_agreed() {
    std::lock_guard lock(mutex);
    return std::exchange(agreed, {});
  }

  // This body runs before the members are destroyed, so a /stall handler still waiting sees the
  // flag within about 100 ms while the server is being torn down.
  ~ReleaseServer() { stopping = true; }
};

// Built on first use and shared by the tests from then on. Whatever a test leaves behind, such as
// logged requests or the HTTP/2 offer, is visible to the next one.
ReleaseServer &server() {
  static ReleaseServer s;
  return s;
}

// Settings for a 0.6.2 client on linux-x86_64. Calling server() for the certificate also starts
// the server, even when the endpoint list is empty. No public key is set here; a test that
// installs must add one.
ConfiguredUpdater updater_for(std::vector<std::string> endpoints) {
  ConfiguredUpdater u;
  u.endpoints = std::move(endpoints);
  u.current_version = parse_release_version("0.6.2").value();
  u.target = "linux";
  u.arch = "x86_64";
  // A path that should not exist, so a test that means to install has to name its own location.
  u.install_location = "/nonexistent/Pelmora";
  u.transport.user_agent = "pelmora-updater/test";
  u.transport.ca_file = server().cert.cert.string();
  // Kept short so that the /stall download fails in about a second.
  u.transport.low_speed_seconds = 1;
  u.max_package_bytes = 1 << 20;
  return u;
}

// A manifest with one top-level URL and signature and no platforms object. The version is pasted
// in as it is, so it must not need JSON escaping.
std::string flat(const std::string &version) {
  return R"({"version": ")" + version +
         R"(", "notes": "n", "url": "https://localhost/p.tar.gz", "signature": "sig"})";
}

class Check : public ::testing::Test {
protected:
  void SetUp() override {
    server().serve_manifest("newer", flat("0.7.0"));
    server().serve_manifest("same", flat("0.6.2"));
    server().serve_manifest("older", flat("0.6.1"));
    server().serve_manifest("no-version", R"({"url": "https://localhost/p", "signature": "s"})");
    server().serve_manifest("other-targets",
                            R"({"version": "0.7.0", "platforms": {"linux-aarch64":
                                {"url": "https://localhost/a", "signature": "s"}}})");
    // The top-level pair is unusable on purpose, with a relative URL and a null signature. A check
    // succeeds here only by taking the linux-x86_64 entry and leaving that pair alone.
    server().serve_manifest("per-target", R"({"version": "0.7.0", "url": "p.tar.gz",
                                "signature": null, "platforms": {"linux-x86_64":
                                {"url": "https://localhost/l", "signature": "s"}}})");
    // Older than 0.6.2 and without an entry for this target. The expected answer is "none" and not
    // a missing platform, which pins the version comparison ahead of the platform lookup.
    server().serve_manifest("old-other-targets",
                            R"({"version": "0.6.0", "platforms": {"linux-aarch64":
                                {"url": "https://localhost/a", "signature": "s"}}})");
    // The server outlives each test, so requests logged by earlier ones are dropped here.
    server().take_asked();
  }
};

TEST_F(Check, EndpointSequence) {
  // Nothing is expected to listen on port 1, so connecting fails and the server's log stays empty.
  const std::string unreachable = "https://localhost:1/latest.json";
  struct Case {
    const char *name;
    std::vector<std::string> paths; // a path on the server, or an absolute URL
    std::string want;               // "update <version>", "none", or the error's display text
    std::vector<std::string> asked;
  };
  // A failed connection, an error status or a JSON manifest with a missing field moves on to the
  // next endpoint. A 204, a 2xx body that breaks off or is not JSON, and a usable manifest end the
  // sequence at once. When no endpoint works, an earlier connection or manifest error is reported
  // in preference to a later 404.
  const Case cases[] = {
      {"one 404",
       {"/status/404"},
       "Could not fetch a valid release JSON from the remote",
       {"/status/404"}},
      {"unreachable", {unreachable}, "error sending request for url", {}},
      {"500 then a manifest",
       {"/status/500", "/manifest/newer"},
       "update 0.7.0",
       {"/status/500", "/manifest/newer"}},
      {"bad manifest then 404",
       {"/manifest/no-version", "/status/404"},
       "missing field `version`",
       {"/manifest/no-version", "/status/404"}},
      {"unreachable then 404",
       {unreachable, "/status/404"},
       "error sending request for url",
       {"/status/404"}},
      {"unreachable then a manifest",
       {unreachable, "/manifest/newer"},
       "update 0.7.0",
       {"/manifest/newer"}},
      {"a 2xx body broken before its first byte ends at once",
       {"/cut/200", "/manifest/newer"},
       "error sending request for url",
       {"/cut/200"}},
      {"a 404 broken before its body is a 404",
       {"/cut/404"},
       "Could not fetch a valid release JSON from the remote",
       {"/cut/404"}},
      {"per-target: the top-level pair is not looked at",
       {"/manifest/per-target"},
       "update 0.7.0",
       {"/manifest/per-target"}},
      {"not JSON ends at once",
       {"/notjson", "/manifest/newer"},
       "error decoding response body",
       {"/notjson"}},
      {"204 ends at once", {"/status/204", "/manifest/newer"}, "none", {"/status/204"}},
      {"a manifest ends the loop",
       {"/manifest/newer", "/status/500"},
       "update 0.7.0",
       {"/manifest/newer"}},
      {"same version", {"/manifest/same"}, "none", {"/manifest/same"}},
      {"older version", {"/manifest/older"}, "none", {"/manifest/older"}},
      {"newer, not for us",
       {"/manifest/other-targets"},
       "the platform `linux-x86_64` was not found on the response `platforms` object",
       {"/manifest/other-targets"}},
      {"older, not for us",
       {"/manifest/old-other-targets"},
       "none",
       {"/manifest/old-other-targets"}},
      {"redirects followed",
       {"/redirect/3"},
       "update 0.7.0",
       {"/redirect/3", "/redirect/2", "/redirect/1", "/redirect/0", "/manifest/newer"}},
      {"eleven redirects", {"/redirect/10"}, "error sending request for url", {}},
      {"redirect to http", {"/to-http"}, "error sending request for url", {"/to-http"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> endpoints;
    for (const auto &p : c.paths)
      endpoints.push_back(p.starts_with("https://") ? p : server().url(p));
    // Folds the three outcomes, an update, no update and an error, into one string so that a
    // single comparison serves the whole table.
    std::string got;
    try {
      auto record = check(updater_for(endpoints));
      got = record ? "update " + record->version : "none";
    } catch (const Error &e) {
      got = e.display();
    }
    // Compared as a prefix because an error's text can go on past the part given in the table.
    EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    // Taken for every case, including the one whose log is not compared, so that its requests do
    // not count towards the next case.
    auto asked = server().take_asked();
    if (std::string(c.name) != "eleven redirects") {
      EXPECT_EQ(asked, c.asked) << c.name;
    }
  }
}

TEST_F(Check, RecordAndRequest) {
  auto u = updater_for({server().url("/{{target}}/latest.json?v={{current_version}}&a={{arch}}")});
  // The version has a "+", which a query decoder would read as a space if it were sent raw. It has
  // to be percent-encoded to come back intact in the log below.
  u.current_version = parse_release_version("0.6.2-rc.1+b.1").value();
  auto record = check(u);
  ASSERT_TRUE(record);
  // The request names v before a; the log has them sorted.
  EXPECT_EQ(server().take_asked(),
            std::vector<std::string>{"/linux/latest.json?a=x86_64&v=0.6.2-rc.1+b.1"});
  const auto &headers = server().last_headers;
  // Returns the first header with exactly this spelling, or an empty string when there is none.
  auto header = [&](const char *name) {
    for (const auto &[k, v] : headers)
      if (k == name)
        return v;
    return std::string();
  };
  EXPECT_EQ(header("Accept"), "application/json");
  EXPECT_EQ(header("User-Agent"), "pelmora-updater/test");
  EXPECT_EQ(record->version, "0.7.0");
  EXPECT_EQ(record->current_version, "0.6.2-rc.1+b.1");
  EXPECT_EQ(record->notes, "n");
  EXPECT_EQ(record->download_url, "https://localhost/p.tar.gz");
  EXPECT_EQ(record->signature, "sig");
  EXPECT_EQ(record->install_location, "/nonexistent/Pelmora");
  EXPECT_EQ(record->manifest["version"], "0.7.0");
}

// Variables are filled in both in the path and in the query, with the value encoded: "1.2.3+build"
// becomes "1.2.3%2Bbuild". An address without variables stays as it is, and one without a host
// throws.
TEST(RequestUrl, TemplateVariables) {
  const auto version = parse_release_version("1.2.3+build").value();
  EXPECT_EQ(request_url("https://r.example/{{target}}/{{arch}}/{{current_version}}/latest.json",
                        version, "linux", "x86_64"),
            "https://r.example/linux/x86_64/1.2.3%2Bbuild/latest.json");
  EXPECT_EQ(request_url("https://r.example/latest.json?t={{target}}", version, "linux", "x86_64"),
            "https://r.example/latest.json?t=linux");
  EXPECT_EQ(request_url("https://r.example/pelmora/latest.json", version, "linux", "x86_64"),
            "https://r.example/pelmora/latest.json");
  EXPECT_THROW(request_url("https://", version, "linux", "x86_64"), Error);
  // The location is the directory holding the executable, except inside a macOS bundle, where it
  // is the .app directory above Contents/MacOS. A relative path with no directory left to name as
  // the location throws.
  EXPECT_EQ(install_location_for("/opt/Pelmora/pelmora"), "/opt/Pelmora");
  EXPECT_EQ(install_location_for("/Applications/P.app/Contents/MacOS/p"), "/Applications/P.app");
  EXPECT_THROW(install_location_for("Contents/MacOS/p"), Error);
  EXPECT_THROW(install_location_for("p"), Error);
}

// Records what a download reports. The callbacks hold `this`, so a Progress must stay in place
// until the download using them has returned.
struct Progress {
  // The size of each chunk by itself, not a running sum, with the total length when the server
  // declared a usable one.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
  int finished = 0;
  ChunkCallback chunk() {
    return [this](std::uint64_t n, std::optional<std::uint64_t> total) {
      chunks.emplace_back(n, total);
    };
  }
  FinishCallback finish() {
    return [this] { ++finished; };
  }
};

// Fills in only the address, which is enough for download_package; the install test adds the
// version, signature and location itself.
UpdateRecord record_for(const std::string &path) {
  UpdateRecord r;
  r.download_url = server().url(path);
  return r;
}

std::string percent_encoded(std::string_view text) {
  std::string out;
  // Each byte is encoded, digits too, so "+5" becomes "%2B%35". The unsigned type keeps bytes
  // above 0x7F at two hex digits, which is what the four-byte buffer has room for, with the
  // percent sign and the NUL.
  for (unsigned char c : text) {
    char code[4];
    std::snprintf(code, sizeof code, "%%%02X", c);
    out += code;
  }
  return out;
}

// Each value as read, and as a download of a ten-byte body that ends when the server closes sees
// it: a usable length is where the body ends; anything else leaves the end to the close. The
// server offers HTTP/2 as well, where the value would be judged below the client.
TEST(ContentLength, Rules) {
  struct Case {
    const char *value;
    std::optional<std::uint64_t> want;
    bool served = true; // values a header line cannot carry as they are are only read
  };
  // One leading plus and leading zeros are accepted; a minus, a second plus, hex or trailing
  // characters are not. The largest 64-bit value, 18446744073709551615, is still read, while one
  // more gives no length instead of wrapping round to 0.
  const Case cases[] = {
      {"10", 10},
      {"+10", 10},
      {"+5", 5},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-5", std::nullopt},
      {"5x", std::nullopt},
      {"abc", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt, false},
      {"10 ", std::nullopt, false},
      {"1e3", std::nullopt},
      {"++1", std::nullopt},
      {"0x10", std::nullopt},
      {"1\x7f", std::nullopt},
  };
  const auto transport = updater_for({}).transport;
  server().offer_http2 = true;
  // Withdraws the offer on leaving the test, also after a failed assertion or an exception, since
  // the server is shared with the tests that follow.
  struct Offered {
    ~Offered() { server().offer_http2 = false; }
  } offered;
  for (const auto &c : cases) {
    EXPECT_EQ(parse_content_length(c.value), c.want) << c.value;
    if (!c.served)
      continue;
    Progress p;
    std::string body;
    try {
      body = download_package(record_for("/length/" + percent_encoded(c.value)), transport, 1 << 20,
                              p.chunk(), p.finish());
    } catch (const Error &e) {
      body = e.display();
    }
    // Only the largest 64-bit value comes here: the declared length alone exceeds the cap,
    // although no more than ten bytes are ever sent.
    if (c.want && *c.want > (1 << 20)) {
      EXPECT_TRUE(body.starts_with("The update package is larger than")) << c.value << body;
      continue;
    }
    // "+5" must give "01234" and "0" an empty body, while an unusable length such as "5x" gives
    // all ten bytes.
    EXPECT_EQ(body, std::string("0123456789").substr(0, c.want.value_or(10))) << c.value;
    // The server's list puts h2 first, so this result means that the client did not offer HTTP/2.
    EXPECT_EQ(server().take_agreed(), "http/1.1") << c.value;
    EXPECT_EQ(p.finished, 1) << c.value;
    // An unusable length must reach the callbacks as no total at all, not as 0.
    for (const auto &chunk : p.chunks)
      EXPECT_EQ(chunk.second, c.want) << c.value;
  }
}

TEST(Download, StatusTexts) {
  struct Case {
    const char *path;
    std::string text;
  };
  // The reason phrase goes with the status code, not with anything in the body; 599 has no known
  // phrase and gets the fallback text.
  const Case cases[] = {
      {"/status/404", "Download request failed with status: 404 Not Found"},
      {"/status/500", "Download request failed with status: 500 Internal Server Error"},
      {"/status/410", "Download request failed with status: 410 Gone"},
      {"/status/599", "Download request failed with status: 599 <unknown status code>"},
      // The body breaks off before its first byte: the status still tells.
      {"/cut/404", "Download request failed with status: 404 Not Found"},
      {"/cut/503", "Download request failed with status: 503 Service Unavailable"},
  };
  for (const auto &c : cases) {
    Progress p;
    try {
      download_package(record_for(c.path), updater_for({}).transport, 1 << 20, p.chunk(),
                       p.finish());
      ADD_FAILURE() << c.path;
    } catch (const Error &e) {
      EXPECT_EQ(e.display(), "`" + c.text + "`");
      EXPECT_EQ(e.debug(), "Network(\"" + c.text + "\")");
    }
    // An error status must be raised before its body reaches the callbacks, even though /status
    // sends one.
    EXPECT_TRUE(p.chunks.empty()) << c.path;
    EXPECT_EQ(p.finished, 0) << c.path;
  }
  // Any 2xx counts as success, not just 200, so the body of a 299 is returned.
  Progress p;
  EXPECT_EQ(download_package(record_for("/status/299"), updater_for({}).transport, 1 << 20,
                             p.chunk(), p.finish()),
            "status body");
  // Reaching the end of the list means that the header was not found: a download must not ask for
  // JSON as the check does.
  EXPECT_EQ(server().last_headers.end(),
            std::find(server().last_headers.begin(), server().last_headers.end(),
                      std::pair<std::string, std::string>("Accept", "application/json")));
}

TEST(Download, ChunksAndLengths) {
  const auto transport = updater_for({}).transport;
  using Chunks = std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>;
  {
    Progress p;
    EXPECT_EQ(download_package(record_for("/chunks"), transport, 1 << 20, p.chunk(), p.finish()),
              "abcdefghij");
    // Exact chunk sizes can be expected here because the server pauses between its pieces.
    EXPECT_EQ(p.chunks, (Chunks{{3, 10}, {4, 10}, {3, 10}}));
    EXPECT_EQ(p.finished, 1);
    bool accept = false;
    for (const auto &[k, v] : server().last_headers)
      accept |= k == "Accept" && v == "application/octet-stream";
    EXPECT_TRUE(accept);
  }
  {
    Progress p;
    EXPECT_EQ(download_package(record_for("/unsized"), transport, 1 << 20, p.chunk(), p.finish()),
              "1234512345");
    // Without pauses the two pieces may arrive together, so the number of chunks is left open. It
    // must not be zero, or the loop below would check nothing.
    ASSERT_FALSE(p.chunks.empty());
    for (const auto &c : p.chunks)
      EXPECT_EQ(c.second, std::nullopt);
  }
  {
    Progress p;
    EXPECT_EQ(download_package(record_for("/empty"), transport, 1 << 20, p.chunk(), p.finish()),
              "");
    // An empty body reports no chunk but still finishes once.
    EXPECT_TRUE(p.chunks.empty());
    EXPECT_EQ(p.finished, 1);
  }
}

TEST(Download, BrokenTransfers) {
  const auto transport = updater_for({}).transport;
  struct Case {
    const char *path;
    std::uint64_t cap;
    ErrorKind want;
    const char *text;
  };
  // The /chunks body declares its 10 bytes, one over the cap of 9. The /unsized body declares
  // nothing, so its bytes have to be counted: the first five fit under 7, the next five make 10.
  const Case cases[] = {
      {"/lying-length", 1 << 20, ErrorKind::network, "error sending request for url"},
      {"/cut/200", 1 << 20, ErrorKind::network, "error sending request for url"},
      {"/stall", 1 << 20, ErrorKind::network, "error sending request for url"},
      {"/chunks", 9, ErrorKind::too_large, "The update package is larger than 9 bytes"},
      {"/unsized", 7, ErrorKind::too_large, "The update package is larger than 7 bytes"},
  };
  for (const auto &c : cases) {
    Progress p;
    const auto start = std::chrono::steady_clock::now();
    try {
      download_package(record_for(c.path), transport, c.cap, p.chunk(), p.finish());
      ADD_FAILURE() << c.path;
    } catch (const Error &e) {
      EXPECT_EQ(e.kind(), c.want) << c.path;
      EXPECT_TRUE(e.display().starts_with(c.text)) << c.path << ": " << e.display();
    }
    EXPECT_EQ(p.finished, 0) << c.path;
    // The server itself would end /stall only after about four seconds, so finishing sooner shows
    // that the client's low-speed limit did it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.path;
  }
}

TEST(DownloadAndInstall, VerifiedPackageReplacesTheBundleTamperedOneChangesNothing) {
  TempDir root;
  const fs::path bundle = root.path() / "Pelmora";
  make_bundle(bundle, "com.example.pelmora", "0.6.2");
  const std::string before = snapshot(bundle);
  const KeyPair key = KeyPair::make();
  const std::string package = make_archive(
      {{Entry::file, "Pelmora/bundle.json",
        R"({"identifier": "com.example.pelmora", "version": "0.7.0", "executable": "pelmora"})"},
       {Entry::file, "Pelmora/pelmora", "program 0.7.0\n", 0755}});
  std::string tampered = package;
  // Flips one bit in the middle byte, so the content differs while the size stays the same.
  tampered[tampered.size() / 2] ^= 0x20;
  server().serve_package("good", package);
  server().serve_package("tampered", tampered);

  auto u = updater_for({});
  u.pubkey = key.pubkey_setting();
  InstallOptions install;
  install.identifier = "com.example.pelmora";
  UpdateRecord record = record_for("/package/tampered");
  record.version = "0.7.0";
  // The updater's own location is still /nonexistent/Pelmora, so the install has to go by the
  // record's.
  record.install_location = bundle;
  // Signed over the untouched package and used for both downloads, so the tampered bytes are the
  // only reason for the first one to fail.
  record.signature = base64(sign_file(key, package, true));
  Progress p;
  try {
    download_and_install(u, record, install, p.chunk(), p.finish());
    ADD_FAILURE() << "a tampered package was installed";
  } catch (const Error &e) {
    EXPECT_EQ(e.display(), "The signature verification failed");
  }
  // The download itself completed and reported its finish; the signature is judged on the whole
  // package after that.
  EXPECT_EQ(p.finished, 1);
  // A rejected package must leave the bundle exactly as the earlier snapshot shows it.
  EXPECT_EQ(snapshot(bundle), before);

  // Only the address changes: the same record, key and signature now lead to the genuine package.
  record.download_url = server().url("/package/good");
  download_and_install(u, record, install, p.chunk(), p.finish());
  EXPECT_EQ(read_file(bundle / "pelmora"), "program 0.7.0\n");
}

} // namespace
