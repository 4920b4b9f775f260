// The GTK backend with real web views under a virtual display: the embedded origin, the page
// transport and the menu accelerators.

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "embedded_scheme.hpp"
#include "gobject_ptr.hpp"
#include "gtk_backend.hpp"
#include "gtk_test_loop.hpp"
#include "held_reply.hpp"
#include "menu_widgets.hpp"
#include "native_window.hpp"
#include "page_bridge.hpp"
#include "shell/gtk.hpp"
#include "shell/testing/temp_dir.hpp"
#include "shell/window.hpp"

namespace shell::gtk {
namespace {

using testing::pump_until;

constexpr char scheme[] = "fixture";
// 'unsafe-inline' lets the inline scripts of the fixture pages run, and frame-src admits the two
// kinds of frame the tests embed: data: documents and a local server on whatever port it was
// given.
constexpr char policy[] =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; frame-src data: http://127.0.0.1:*";

// Assets held in memory. The fixture and the backend's definition share one table, so a test can
// change what is served even after the page has loaded.
class FixtureTable final : public AssetTable {
public:
  // The transparent comparison lets get look up a string_view without first building a string.
  std::map<std::string, std::string, std::less<>> files;
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto it = files.find(key);
    if (it == files.end())
      return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  // No hashes are offered. Under CSP a hash in script-src makes browsers ignore 'unsafe-inline',
  // and the fixture pages depend on that keyword.
  std::vector<CspHash> csp_hashes(std::string_view) const override { return {}; }
};

// Keeps what the backend reports, in order of arrival, so that tests can compare whole lists and
// notice an extra message as well as a missing one.
class RecordingHost final : public BackendHost {
public:
  std::vector<std::string> messages;
  std::vector<std::string> commits;
  // Calls sent as request bodies are marked, and answered with their own text: its middle as a
  // shared piece, as a store read answers with a kept text.
  void page_message(WebView &, std::string_view text, bool top_frame,
                    std::shared_ptr<ReplySink> sink) override {
    // The marks become part of the recorded text, so a message from a frame, or one that came by
    // the other road, cannot equal the expected string. A request {"id":1} from the top frame is
    // kept as "(request) {"id":1}".
    messages.emplace_back(top_frame ? "" : "(not top) ");
    if (sink)
      messages.back() += "(request) ";
    messages.back() += text;
    // "abcd" is answered as "a", "bc" and "d". Text under two characters goes whole: a single
    // character would be both first and last and so be sent twice, and empty text would make
    // substr throw.
    if (sink && text.size() >= 2)
      sink->answer_shared(std::string(text.substr(0, 1)),
                          std::make_shared<const std::string>(text.substr(1, text.size() - 2)),
                          std::string(text.substr(text.size() - 1)));
    else if (sink)
      sink->answer(std::string(text));
  }
  // A parsed call is written out again and takes the same path as text. The dump orders object
  // keys by name, so {"id":1,"args":2} is recorded as {"args":2,"id":1}; expected strings must
  // allow for that.
  void page_call(WebView &webview, nlohmann::json message, bool top_frame,
                 std::shared_ptr<ReplySink> sink) override {
    page_message(webview, message.is_discarded() ? "(not json)" : message.dump(), top_frame,
                 std::move(sink));
  }
  void page_committed(WebView &, std::string url) override { commits.push_back(std::move(url)); }
  // Events are dropped unless a test has set a handler, as record_moves does.
  void window_event(Window &, const WindowEvent &event) override {
    if (on_window_event)
      on_window_event(event);
  }
  std::function<void(const WindowEvent &)> on_window_event;
  void menu_event(const MenuEvent &) override {}
  // Hands out a reference to own, so a later change to it, such as the loopback port, shows
  // through the same reference.
  const PageOrigins &origins() const override { return own; }
  PageOrigins own;
};

// What the host heard of a move, and of the window's mode then.
struct Moved {
  Position position;
  bool maximized;
  // The default lets an expected value leave this field out: Moved{dragged, false} means neither
  // maximized nor changing mode.
  bool changing_mode = false;
  // EXPECT_EQ compares whole moves, position and both flags together.
  bool operator==(const Moved &) const = default;
  // GoogleTest finds this by argument-dependent lookup and prints a failed comparison with it
  // instead of raw bytes.
  friend void PrintTo(const Moved &m, std::ostream *out) {
    *out << "(" << m.position.x << ", " << m.position.y << ")" << (m.maximized ? " maximized" : "")
         << (m.changing_mode ? " changing mode" : "");
  }
};

// One backend for the process: GTK and the default web context start once.
class GtkBackendTest : public ::testing::Test {
protected:
  // The order matters: the assets, the policy and the host's origins are in place before init is
  // given them. The definition, host and backend are plain pointers that stay alive across the
  // tests, so what one test changes in them is still there for the next.
  static void SetUpTestSuite() {
    table = std::make_shared<FixtureTable>();
    definition = new Definition();
    definition->product_name = "Fixture";
    // The backend keeps one instance per identifier, with a lock in the home's data directory.
    definition->identifier = "org.example.fixture";
    shell::testing::fresh_home();
    definition->assets = table;
    definition->security.csp = policy;
    host = new RecordingHost();
    ASSERT_TRUE(host->own.configure(scheme, "http://localhost"));
    backend = make_backend(0, nullptr).release();
    auto started = backend->init(*host, *definition, scheme);
    ASSERT_TRUE(started.ok()) << started.error().message;
  }

  // The host and table are shared by the suite, so traces of the previous test are wiped here. The
  // table goes back to one page, which is why tests that add files need not remove them.
  void SetUp() override {
    host->messages.clear();
    host->commits.clear();
    table->files = {{"/index.html", "<!doctype html><title>fixture</title><p>fixture page</p>"}};
  }

  // A window whose web view loads `url`; waits for its first commit.
  void open(const std::string &url) {
    // The weak pointers are empty, so locking one gives null: these core objects have no app
    // behind them. The web view is handed the window's raw address, so the window is made first.
    core_window = std::make_shared<Window>("test", std::weak_ptr<detail::AppState>{});
    core_webview =
        std::make_shared<WebView>("test", std::weak_ptr<detail::AppState>{}, core_window.get());
    WindowConfig config;
    config.label = "test";
    config.width = 400;
    config.height = 300;
    WebViewSetup setup{url, {}, scheme};
    auto made = backend->create_window(config, setup, *core_window, *core_webview);
    ASSERT_TRUE(made.ok()) << made.error().message;
    native = std::move(made.value());
    native->reveal(); // as the core does once the window-ready hooks have run
    ASSERT_TRUE(pump_until([] { return !host->commits.empty(); }, std::chrono::seconds(20)));
  }

  // The cast holds because the window came from the GTK backend. Call it after open, since native
  // is null before then.
  WebKitWebView *view() { return static_cast<NativeWebView &>(native->webview()).view(); }

  // Moves the window and waits until the X server has it there.
  bool move_to(Position at) {
    // Ends as soon as position() shows the new place, which can be before the host is told of the
    // move. The tests of moves not yet reported depend on that gap.
    native->set_position(at);
    return pump_until([&] { return native->position() == at; }, std::chrono::seconds(5));
  }

  // The moves the host hears of from now until the window is closing, with the window's mode at
  // each.
  std::shared_ptr<std::vector<Moved>> record_moves() {
    // The handler outlives this call, so the list and the flag are shared pointers that it holds
    // too. It also captures this, which is why TearDown removes it.
    auto moves = std::make_shared<std::vector<Moved>>();
    auto closing = std::make_shared<bool>(false);
    host->on_window_event = [this, moves, closing](const WindowEvent &event) {
      if (event.kind == WindowEvent::Kind::close_requested)
        *closing = true;
      // The mode is read while the event is being handled, so an entry shows what a host would see
      // at that moment. Moves after the close request are left out, so one told too late is
      // missing from the list.
      if (event.kind == WindowEvent::Kind::moved && !*closing)
        moves->push_back({native->position(), native->is_maximized(), native->is_changing_mode()});
    };
    return moves;
  }

  // A window placed at (60, 50), with that move reported.
  void open_placed() {
    open(std::string(scheme) + "://localhost/index.html");
    ASSERT_TRUE(move_to({60, 50}));
    // The condition stays false, so the loop simply runs for the whole time and the result is
    // ignored. Here that lets the report of the first move go out before a test starts recording.
    pump_until([] { return false; }, std::chrono::milliseconds(300)); // settled
  }

  // Runs `script` in the page and waits until the host has heard `count` messages.
  bool run_and_wait(const std::string &script, std::size_t count) {
    // The count is the total since messages was last cleared, not the number this script adds. A
    // test that runs a second script must clear the list or ask for the larger total.
    native->webview().eval(script);
    return pump_until([&] { return host->messages.size() >= count; }, std::chrono::seconds(10));
  }

  // The handler goes first, because closing the window may still raise events and it captures this
  // fixture. The native window goes before the core objects it was given by reference. Some tests
  // call this by hand inside a loop; running it again afterwards does no harm, as resetting an
  // empty pointer does nothing.
  void TearDown() override {
    host->on_window_event = nullptr;
    native.reset();
    core_webview.reset();
    core_window.reset();
  }

  static inline std::shared_ptr<FixtureTable> table;
  static inline Definition *definition = nullptr;
  static inline RecordingHost *host = nullptr;
  static inline Backend *backend = nullptr;

  // Declared in the order they are made, so destruction without TearDown would also take the
  // native window first, then the web view, then the window.
  std::shared_ptr<Window> core_window;
  std::shared_ptr<WebView> core_webview;
  std::unique_ptr<BackendWindow> native;
};

TEST_F(GtkBackendTest, OnlyTheTopFrameWithTheTokenReachesTheHost) {
  // A frame of another origin tries every road to the native side: the handler itself, with and
  // without a guessed token, and the top frame's post function. Only the top frame's call, made
  // after the frame is done, may arrive.
  table->files["/index.html"] = R"(<!doctype html><body><script>
    addEventListener('message', (e) => {
      if (e.data === 'frame-done') window.__shell_post('{"id":1,"op":"top:call","args":"\u00e9"}');
    });
    const frame = document.createElement('iframe');
    frame.src = 'data:text/html,' + encodeURIComponent(`<script>
      const shell = window.webkit.messageHandlers.shell;
      shell.postMessage('{"id":7,"op":"frame:bare","args":null}');
      shell.postMessage({ token: '${'0'.repeat(64)}', message: '{"id":8,"op":"frame:guess"}' });
      try { parent.__shell_post('{"id":9,"op":"frame:parent"}'); } catch (e) {}
      parent.postMessage('frame-done', '*');
    <\/script>`);
    document.body.append(frame);
  </script></body>)";
  open("fixture://localhost/index.html");
  ASSERT_TRUE(pump_until([] { return !host->messages.empty(); }, std::chrono::seconds(10)));
  // The first message ends the wait above, so this extra time lets a late call from the frame
  // arrive and spoil the comparison.
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(host->messages, (std::vector<std::string>{R"({"id":1,"op":"top:call","args":"é"})"}));
}

TEST_F(GtkBackendTest, DeliveredTextReachesTheReceiverUnchanged) {
  open("fixture://localhost/index.html");
  // The page echoes what its receiver got back through the transport.
  ASSERT_TRUE(run_and_wait("window.__shell_receive = (t) => window.__shell_post('got:' + t);"
                           "window.__shell_post('ready');",
                           1));
  // Text that would end a quoted JavaScript string or a script element: both kinds of quote, a
  // closing tag, a real U+2028 and a NUL spelled out as a JSON escape. If it were run as code, it
  // would post 'injected' as a message of its own.
  const std::string hostile =
      R"({"kind":"event","event":"x","payload":"'); window.__shell_post('injected'); ('\"</script>)"
      "\u2028\\u0000\"}";
  native->webview().deliver(hostile);
  ASSERT_TRUE(pump_until([] { return host->messages.size() >= 2; }, std::chrono::seconds(10)));
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  // The whole list is compared, so a third message would fail this just as a changed character
  // would.
  EXPECT_EQ(host->messages, (std::vector<std::string>{"ready", "got:" + hostile}));
}

TEST_F(GtkBackendTest, ACallSentAsARequestBodyRoundTripsExactlyAndOnlyWithTheToken) {
  // A large body with non-ASCII text and U+2028 goes out and comes back byte for byte; a frame of
  // another origin, a guessed token and a plain GET reach nothing.
  table->files["/index.html"] = R"(<!doctype html><meta charset="utf-8"><body><script>
    const big = '{"id":1,"op":"x","args":"' + 'é\u2028😀'.repeat(300000) + '"}';
    const refused = (p) => p.then(() => 'answered', () => 'refused');
    const sent = JSON.parse(big);
    const small = '{"id":4,"op":"y","args":"é\u2028"}';
    Promise.all([
      window.__shell_request(big).then((t) => {
        const back = JSON.parse(t);
        return back.id === 1 && back.op === 'x' && back.args === sent.args ? 'same' : 'differs';
      }),
      window.__shell_request(small).then((t) => t === small ? 'same' : 'differs'),
      refused(fetch('/__shell/call', { method: 'POST', body: '0'.repeat(64) + '\n{"id":2}' })),
      refused(fetch('/__shell/call')),
    ]).then((out) => {
      const frame = document.createElement('iframe');
      frame.src = 'data:text/html,' + encodeURIComponent(`<script>
        fetch('fixture://localhost/__shell/call', { method: 'POST', body: '{"id":3}' })
          .then(() => 'answered', () => 'refused')
          .then((r) => parent.postMessage(r, '*'));
      <\/script>`);
      addEventListener('message', (e) => window.__shell_post(out.join(' ') + ' frame ' + e.data));
      document.body.append(frame);
    });
  </script></body>)";
  open("fixture://localhost/index.html");
  // Three messages are due: the two accepted requests and the page's closing report. The report is
  // posted after both replies are back and the frame has answered, so it comes last.
  ASSERT_TRUE(pump_until([] { return host->messages.size() >= 3; }, std::chrono::seconds(20)));
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  ASSERT_EQ(host->messages.size(), 3u);
  // Repeats what the page built: é, U+2028 and the emoji take 2, 3 and 4 bytes in UTF-8, so 300000
  // rounds make 2.7 million bytes.
  std::string args;
  for (int i = 0; i < 300000; ++i)
    args += "\u00e9\u2028\U0001F600";
  // Both arrive, the large one parsed aside (so written out again here) and the small one as sent.
  std::vector<std::string> requests(host->messages.begin(), host->messages.end() - 1);
  // The page starts both requests without waiting in between, so they may arrive in either order.
  // Sorting puts the large one first, since its dump opens with "args" and the small one with
  // "id".
  std::sort(requests.begin(), requests.end());
  // Built through the same dump the host uses, so key order and the unescaped non-ASCII text agree
  // with what page_call recorded.
  const auto expected = nlohmann::json{{"id", 1}, {"op", "x"}, {"args", args}}.dump();
  EXPECT_EQ(requests[0], "(request) " + expected);
  EXPECT_EQ(requests[1], "(request) {\"id\":4,\"op\":\"y\",\"args\":\"\u00e9\u2028\"}");
  // Two round trips, a guessed token, a plain GET, then the frame. "refused" is the page's word
  // for a rejected fetch; a response with an error status would have read "answered". The report
  // is posted, not sent as a request, so it has no mark.
  EXPECT_EQ(host->messages.back(), "same same refused refused frame refused");
}

TEST_F(GtkBackendTest, ALargeReplyGoesAsAMemoryFileWhileThePageExtensionIsThereAndExactEitherWay) {
  open("fixture://localhost/index.html");
  auto &page = static_cast<NativeWebView &>(native->webview());
  // Without this wait the first large reply could go out before the extension is known, come back
  // as a response body and leave the count of held replies at 0.
  ASSERT_TRUE(pump_until([&] { return page.page_extension(); }, std::chrono::seconds(10)))
      << "the page extension never said it was there";
  // A reply over the size limit with non-ASCII text and U+2028, and a small one; each posts
  // whether it came back as sent.
  constexpr char round_trip[] = R"(
    (() => {
      const big = '{"id":1,"op":"x","args":"' + '\u00e9\u2028\ud83d\ude00'.repeat(20000) + '"}';
      const small = '{"id":4,"op":"y","args":"\u00e9\u2028"}';
      const sent = JSON.parse(big);
      Promise.all([
        window.__shell_request(big).then((t) => {
          const back = JSON.parse(t);
          return back.id === 1 && back.args === sent.args ? 'same' : 'differs';
        }),
        window.__shell_request(small).then((t) => (t === small ? 'same' : 'differs')),
      ]).then((out) => window.__shell_post(out.join(' ')), (e) => window.__shell_post(String(e)));
    })();)";
  // Two requests and then the verdict make three messages. The large reply carries 20000 rounds of
  // 9 bytes, about 180 kB.
  ASSERT_TRUE(run_and_wait(round_trip, 3));
  EXPECT_EQ(host->messages.back(), "same same");
  EXPECT_EQ(page.held_replies(), 1u) << "only the large reply goes as a memory file";
  // Without the extension the same reply comes as the response body.
  page.forget_page_extension();
  // With the three old messages still in the list the next wait would be over at once, and the
  // check after it would read the first run's verdict.
  host->messages.clear();
  ASSERT_TRUE(run_and_wait(round_trip, 3));
  EXPECT_EQ(host->messages.back(), "same same");
  // The count does not fall once a reply has been read, so staying at 1 shows that the second run
  // added no memory file.
  EXPECT_EQ(page.held_replies(), 1u);
}

TEST(HeldReply, AMemoryFileHoldsThePiecesInOrderAndCannotChange) {
  const std::string large(100000, 'x');
  // A middle of multi-byte characters, a large middle between two empty ends, and an empty middle
  // between two ends. The pieces are views, so large must stay alive while the cases are used.
  const std::array<std::string_view, 3> cases[] = {
      {"{\"a\":", "\u00e9\u2028\U0001F600", "}"}, {"", large, ""}, {"[", "", "]"}};
  for (const auto &pieces : cases) {
    std::string expected;
    for (auto piece : pieces)
      expected += piece;
    // The descriptor belongs to the caller, which closes it at the end of the round.
    const int fd = reply_memory_file({pieces[0], pieces[1], pieces[2]});
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    // The length comes from the file itself, not from expected, so bytes too many or too few show
    // up in the comparison.
    std::string back(static_cast<std::size_t>(st.st_size), '\0');
    // Reading at offset 0 does not depend on where writing the pieces left the file position.
    EXPECT_EQ(pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(back, expected);
    // Sealed: neither written nor resized by anyone.
    EXPECT_EQ(pwrite(fd, "y", 1, 0), -1);
    // A write seal makes the write fail with EPERM, while a descriptor merely opened for reading
    // would give EBADF. errno has to be read before another call can change it.
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(ftruncate(fd, 1), 0);
    // F_SEAL_SEAL closes the set of seals, so no further ones can be added.
    EXPECT_NE(fcntl(fd, F_GET_SEALS) & F_SEAL_SEAL, 0);
    close(fd);
  }
}

TEST_F(GtkBackendTest, EmbeddedOriginAnswersWithTypesPolicyAndErrors) {
  // This script is 23 characters long, the body length expected for /app.js at the end.
  table->files["/app.js"] = "window.__loaded = true;";
  open("fixture://localhost/");
  EXPECT_EQ(host->commits.back(), "fixture://localhost/");
  // The page reports what its origin served for each path, as one message per path.
  ASSERT_TRUE(run_and_wait(R"(
    (async () => {
      const out = [];
      for (const path of ['/', '/app.js', '/route/of/the/page']) {
        const r = await fetch(path);
        const body = await r.text();
        out.push([path, r.status, r.headers.get('content-type'),
                  r.headers.get('content-security-policy'), body.length]);
      }
      window.__shell_post(JSON.stringify(out));
    })();)",
                           1));
  // The header's directives may come in any order.
  auto directives = [](std::string header) {
    std::vector<std::string> out;
    // For "a; b" the first round takes "a" and moves to 3, the second finds no separator, takes
    // "b" and sets the position to 5, past the size of 4, which ends the loop.
    for (std::size_t at = 0; at <= header.size();) {
      auto end = header.find("; ", at);
      out.push_back(header.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? header.size() + 1 : end + 2;
    }
    // Sorting both sides makes the comparison ignore the order of directives while still noticing
    // a missing, added or changed one.
    std::sort(out.begin(), out.end());
    return out;
  };
  auto served = nlohmann::json::parse(host->messages[0]);
  ASSERT_EQ(served.size(), 3u);
  // Entries 0 and 2 are "/" and a path with no asset of its own. Both get the index page with
  // status 200, so a page can use its own routes.
  for (int page_index : {0, 2}) {
    const auto &entry = served[page_index];
    EXPECT_EQ(entry[1], 200);
    EXPECT_EQ(entry[2], "text/html");
    ASSERT_TRUE(entry[3].is_string()) << entry.dump();
    EXPECT_EQ(directives(entry[3]), directives(policy));
    // JavaScript counts UTF-16 units and size() counts bytes; the two agree because the index page
    // is plain ASCII.
    EXPECT_EQ(entry[4], table->files["/index.html"].size());
  }
  // The script has its own type and no policy header, which fetch reports as null.
  EXPECT_EQ(served[1], nlohmann::json::parse(R"(["/app.js",200,"text/javascript",null,23])"));
}

TEST_F(GtkBackendTest, MissingPageIsAnErrorNotAnEmptyPage) {
  open("fixture://localhost/");
  // Emptied after the page has loaded, because an unknown path is otherwise answered with the
  // index page. With that gone too, the fetch is rejected and not answered with an empty body.
  table->files.clear();
  ASSERT_TRUE(run_and_wait(R"(
    fetch('/gone').then((r) => window.__shell_post('answered ' + r.status),
                        (e) => window.__shell_post('failed'));)",
                           1));
  EXPECT_EQ(host->messages[0], "failed");
}

// A site on 127.0.0.1 that counts what it is asked for: another origin, or the loopback origin
// when the host says its port is ours.
class ForeignSite {
public:
  // The server runs on the main loop, the same one the tests pump, so requests are answered while
  // a test waits and hits needs no lock.
  ForeignSite() : server_(soup_server_new(nullptr, nullptr)) {
    // A null path takes requests for any path. The handler receives this as a raw pointer, so the
    // object must stay where it is while the server runs.
    soup_server_add_handler(server_.get(), nullptr, &ForeignSite::answer, this, nullptr);
    GError *error = nullptr;
    // Port 0 asks the system for a free port, so two sites can run side by side. The number chosen
    // is read back from the server's address below.
    soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    EXPECT_EQ(error, nullptr);
    GSList *uris = soup_server_get_uris(server_.get());
    port_ = g_uri_get_port(static_cast<GUri *>(uris->data));
    // The caller owns both the list and the addresses in it.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  // The host can be given so that a test reaches the same server by another name, such as
  // localhost.
  std::string url(const std::string &path, const std::string &host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
  std::map<std::string, int> hits;
  std::map<std::string, std::string> pages; // path -> body, instead of the default ones

private:
  static void answer(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
                     gpointer self) {
    auto *site = static_cast<ForeignSite *>(self);
    // Counted before the body is chosen, so a hit means the request arrived, whatever the page
    // then did with the answer.
    site->hits[path]++;
    const auto page = site->pages.find(path);
    // A body set by the test wins over the built-in ones. Otherwise /frame reports to its parent
    // that it ran, and other paths get a plain paragraph.
    const std::string body = page != site->pages.end() ? page->second
                             : std::string(path) == "/frame"
                                 ? "<script>parent.postMessage('frame-loaded', '*')</script>"
                                 : "<p>elsewhere</p>";
    soup_server_message_set_status(message, 200, nullptr);
    // The body is a local string that ends with this function, so the server must take a copy.
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
  }
  GObjectPtr<SoupServer> server_;
  int port_ = 0;
};

TEST_F(GtkBackendTest, ForeignFramesLoadButTheMainFrameStaysOnItsOrigin) {
  ForeignSite site;
  table->files["/index.html"] = R"(<!doctype html><body><script>
    addEventListener('message', (e) => window.__shell_post(String(e.data)));
  </script><iframe src=")" + site.url("/frame") +
                                R"("></iframe></body>)";
  open("fixture://localhost/index.html");
  ASSERT_TRUE(pump_until([] { return !host->messages.empty(); }, std::chrono::seconds(10)));
  // The frame tells its parent, and the parent posts the text on. That shows the foreign frame
  // loaded and ran its script, while the message itself came from the top frame.
  EXPECT_EQ(host->messages, std::vector<std::string>{"frame-loaded"});

  native->webview().eval("location.href = '" + site.url("/page") + "'");
  // The hit shows the navigation was really tried and the request went out. Without it the
  // unchanged address below could just mean that nothing had happened yet.
  ASSERT_TRUE(pump_until([&] { return site.hits["/page"] > 0; }, std::chrono::seconds(10)));
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "fixture://localhost/index.html");
  // One commit in the list means the other site's page did not replace this one even for a moment.
  EXPECT_EQ(host->commits, std::vector<std::string>{"fixture://localhost/index.html"});
}

TEST_F(GtkBackendTest, TheLoopbackPageIsOursOnItsOwnPortOnly) {
  ForeignSite ours, other;
  // Set before the page is opened, since the port is not known until the server listens. The
  // backend sees it through the reference that origins() returns.
  host->own.set_loopback_port(ours.port());
  // Every page tells what it was given and tries to call.
  const std::string report = R"(<script>
    if (window.__shell_post) window.__shell_post('posted from ' + location.host);
    else fetch('/no-token');
  </script>)";
  // Both servers give out the same page. Where it finds no post function it asks its own server
  // for /no-token, so a page that ran without one leaves a trace in hits.
  ours.pages["/"] = report;
  other.pages["/"] = report;
  open(ours.url("/", "localhost"));
  ASSERT_TRUE(pump_until([] { return !host->messages.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(host->messages,
            std::vector<std::string>{"posted from localhost:" + std::to_string(ours.port())});

  // Another local service, and our own port by other names, never replace the page.
  for (const std::string &target :
       {other.url("/", "localhost"), ours.url("/", "127.0.0.1"), ours.url("/", "localhost.")}) {
    SCOPED_TRACE(target);
    // Taken before the navigation, so the wait can tell a new request from the earlier ones. The
    // two counts are added because the target may be on either server.
    const auto asked = ours.hits["/"] + other.hits["/"];
    native->webview().eval("location.href = '" + target + "'");
    ASSERT_TRUE(pump_until([&] { return ours.hits["/"] + other.hits["/"] > asked; },
                           std::chrono::seconds(10)));
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(webkit_web_view_get_uri(view()), ours.url("/", "localhost"));
  }
  EXPECT_EQ(host->commits, std::vector<std::string>{ours.url("/", "localhost")});
  // Still the single message from the first load: none of the three targets ran its script and
  // posted.
  EXPECT_EQ(host->messages.size(), 1u);
  EXPECT_EQ(ours.hits["/no-token"] + other.hits["/no-token"], 0);
  // The host is shared by the suite, so the port set above must not stay on for later tests.
  host->own.set_loopback_port(0);
}

// The visible message dialog the backend opened, if any.
GtkWidget *open_dialog() { return testing::visible_toplevel(GTK_TYPE_MESSAGE_DIALOG); }

TEST_F(GtkBackendTest, ConfirmAnswersOnceWithoutHoldingTheLoop) {
  // Each case plays one way a user can end the dialog, and the answer it must give.
  struct Case {
    const char *name;
    std::function<void(GtkWidget *)> act;
    bool answer;
  };
  const std::vector<Case> cases = {
      {"ok", [](GtkWidget *d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK); }, true},
      {"cancel", [](GtkWidget *d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); },
       false},
      {"closed", [](GtkWidget *d) { gtk_widget_destroy(d); }, false},
  };
  for (const auto &c : cases) {
    std::vector<bool> answers;
    // The text holds printf conversions and markup, so it shows up changed if it is used as a
    // format string or parsed as markup anywhere on the way.
    MessageDialog dialog{"Delete %s%n? <b>sure</b>", "Delete", MessageDialog::Kind::warning, "Yes",
                         "No"};
    backend->confirm(dialog, [&](bool yes) { answers.push_back(yes); });
    // Still empty right after the call: confirm has returned while the question is open, and the
    // answer comes later through the loop.
    EXPECT_TRUE(answers.empty()) << c.name;
    GtkWidget *widget = nullptr;
    ASSERT_TRUE(
        pump_until([&] { return (widget = open_dialog()) != nullptr; }, std::chrono::seconds(5)))
        << c.name;
    gchar *text = nullptr;
    // g_object_get hands over a copy of the string, which is freed below.
    g_object_get(widget, "text", &text, nullptr);
    EXPECT_STREQ(text, "Delete %s%n? <b>sure</b>") << c.name;
    g_free(text);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(widget)), "Delete") << c.name;
    c.act(widget);
    pump_until([] { return false; }, std::chrono::milliseconds(50));
    // Comparing the list checks the number of answers as well as the value. Destroying the dialog
    // without a response must count as one "no".
    EXPECT_EQ(answers, std::vector<bool>{c.answer}) << c.name;
    EXPECT_EQ(open_dialog(), nullptr) << c.name;
  }
}

TEST_F(GtkBackendTest, WindowQueriesReadTheRealWindow) {
  open(std::string(scheme) + "://localhost/index.html");
  pump_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(native->scale_factor(), 1.0);
  EXPECT_TRUE(native->is_resizable());
  EXPECT_TRUE(native->is_maximizable());
  EXPECT_TRUE(native->is_minimizable());
  EXPECT_TRUE(native->is_closable());
  EXPECT_TRUE(native->is_enabled());
  EXPECT_FALSE(native->is_minimized());
  const Size inner = native->inner_size();
  const Size outer = native->outer_size();
  // The two sizes may be equal, because no window manager runs here to put a frame around the
  // window.
  EXPECT_GE(outer.width, inner.width);
  EXPECT_GE(outer.height, inner.height);
  // The frame, if any, lies around the content area.
  const Position content = native->inner_position();
  const Position frame = native->outer_position();
  EXPECT_LE(frame.x, content.x);
  EXPECT_LE(frame.y, content.y);
  const auto monitor = native->current_monitor();
  ASSERT_TRUE(monitor);
  const auto monitors = backend->monitors();
  // The monitor is looked up by value, so both queries must describe it in the same way.
  EXPECT_NE(std::find(monitors.begin(), monitors.end(), *monitor), monitors.end());
  EXPECT_TRUE(backend->cursor_position().ok());
}

// The window manager's part, played without one: the window maximized, as its state event tells.
void tell_maximized(GtkWidget *widget) {
  GdkEvent *event = gdk_event_new(GDK_WINDOW_STATE);
  // Freeing the event drops a reference to its window, so the event needs one of its own.
  event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  // The mask names the bit that changed and the new state gives its value; set in both, it reads
  // as just maximized.
  event->window_state.changed_mask = GDK_WINDOW_STATE_MAXIMIZED;
  event->window_state.new_window_state = GDK_WINDOW_STATE_MAXIMIZED;
  // Handled before the call returns, so the program knows the state by the next line of the test.
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

TEST_F(GtkBackendTest, AMoveNotYetReportedWhenTheWindowIsMaximizedIsReportedAsItWas) {
  // No window manager runs here: its maximize is played as one sends it, the maximized state and
  // the window's move to where a maximized window stands, in either order. The drag before it is
  // taken in by the program in time, or only once the X server has the window maximized, as a busy
  // program does.
  for (const bool late : {false, true})
    for (const bool state_first : {true, false}) {
      SCOPED_TRACE(std::string(late ? "taken in late, " : "taken in at once, ") +
                   (state_first ? "the state first" : "the geometry first"));
      open_placed();
      GtkWidget *widget = GTK_WIDGET(static_cast<NativeWindow &>(*native).gtk_window());
      const auto moves = record_moves();
      const Position dragged{120, 90};
      if (!late) {
        // Maximized before the drag's report is due, as a drag to the screen's top edge does
        // under some window managers.
        ASSERT_TRUE(move_to(dragged));
        // The 20 ms must stay shorter than the delay before a move is reported, and the 300 ms
        // used for settling must stay longer. The check on the next line fails if the first no
        // longer holds.
        pump_until([] { return false; }, std::chrono::milliseconds(20));
        ASSERT_TRUE(moves->empty()) << "the drag was reported before it settled";
      } else {
        native->set_position({0, 0});
        // Makes the X server carry out the move to (0, 0) without running the loop here. The
        // server then has the window at its maximized place while the program has yet to take in
        // the drag.
        gdk_display_sync(gtk_widget_get_display(widget));
        // The drag's report as the window manager sends it, where the content went, read only now.
        const Size size = native->inner_size();
        GdkEvent *told = gdk_event_new(GDK_CONFIGURE);
        told->configure.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        // Marks the event as sent by another client, which is how a window manager reports a move.
        told->configure.send_event = TRUE;
        told->configure.x = static_cast<int>(dragged.x);
        told->configure.y = static_cast<int>(dragged.y);
        told->configure.width = static_cast<int>(size.width);
        told->configure.height = static_cast<int>(size.height);
        gtk_widget_event(widget, told);
        gdk_event_free(told);
      }
      if (state_first)
        tell_maximized(widget);
      // When the drag was taken in late the move was already asked for, and this waits until the
      // program sees it as well.
      ASSERT_TRUE(move_to({0, 0}));
      pump_until([] { return false; }, std::chrono::milliseconds(20));
      if (!state_first)
        tell_maximized(widget);
      pump_until([] { return false; }, std::chrono::milliseconds(300));

      ASSERT_FALSE(moves->empty());
      // The drag must come first, with its own position and not maximized, although the maximize
      // followed before it had settled. First and last are checked, so reports in between are
      // allowed.
      EXPECT_EQ(moves->front(), (Moved{dragged, false}));
      EXPECT_EQ(moves->back(), (Moved{{0, 0}, true}));
      // Closes the window so that the next of the four combinations starts with a new one at (60,
      // 50).
      TearDown();
    }
}

TEST_F(GtkBackendTest, AMoveNotYetReportedIsReportedAsTheWindowsOwnBeforeItsModeOrItsEnd) {
  // Moved, and at once maximized from the page's title area, or closed: the move is the window's
  // own place, told before the maximize is on its way and before the window's state is read as it
  // closes, however soon either comes.
  struct Case {
    const char *name;
    std::function<void(BackendWindow &)> then;
  };
  const Case cases[] = {
      // No window manager runs here, so the maximize stays on its way.
      {"maximized", [](BackendWindow &w) { w.set_maximized(true); }},
      {"closed", [](BackendWindow &w) { w.close(); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    open_placed();
    const auto moves = record_moves();
    const Position moved{120, 90};
    ASSERT_TRUE(move_to(moved));
    pump_until([] { return false; }, std::chrono::milliseconds(20));
    ASSERT_TRUE(moves->empty()) << "the move was reported before it settled";
    c.then(*native);
    pump_until([] { return false; }, std::chrono::milliseconds(300));

    // Exactly one report, with both flags false: the move was told before the window counted as
    // changing mode. In the closing case it also has to come before the close request, since
    // record_moves leaves out later ones.
    EXPECT_EQ(*moves, std::vector<Moved>{(Moved{moved, false, false})});
    TearDown();
  }
}

TEST_F(GtkBackendTest, TheWebViewFillsTheContentBelowTheMenuBarAndOpensTheInspector) {
  open(std::string(scheme) + "://localhost/index.html");
  // The menu is set with the window already open, so the bar has to be added above a page that is
  // showing. The page leaving y 0 is the sign that the new layout is done.
  backend->set_app_menu(Menu{{MenuItem::submenu("File", {MenuItem::item("a", "A")})}});
  auto &page = native->webview();
  ASSERT_TRUE(pump_until([&] { return page.position().y > 0; }, std::chrono::seconds(5)));
  const Size inner = native->inner_size();
  EXPECT_EQ(page.position().x, 0);
  EXPECT_EQ(page.size().width, inner.width);
  // The bar and the page together fill the height exactly: with a bar of 25 in a content height of
  // 300, the page would stand at 25 and be 275 high.
  EXPECT_EQ(page.size().height + page.position().y, inner.height);

  WebKitWebInspector *inspector = webkit_web_view_get_inspector(view());
  // The inspector counts as open while it has a web view of its own.
  auto open_now = [&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; };
  page.toggle_devtools();
  // The setting decides which half of the test applies. Where it is off, the toggle must do
  // nothing, and time is given for an inspector to appear wrongly.
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view()))) {
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(open_now()); // a release build never shows it
    return;
  }
  ASSERT_TRUE(pump_until(open_now, std::chrono::seconds(20)));
  page.toggle_devtools();
  EXPECT_TRUE(pump_until([&] { return !open_now(); }, std::chrono::seconds(20)));
}

TEST_F(GtkBackendTest, AMessageHasOneButtonAndIsDoneWhenDismissed) {
  int done = 0;
  // Both button labels are empty; the dialog must still offer an OK button and no cancel button.
  backend->message(MessageDialog{"Saved", "Note", MessageDialog::Kind::info, "", ""},
                   [&] { ++done; });
  GtkWidget *widget = nullptr;
  ASSERT_TRUE(
      pump_until([&] { return (widget = open_dialog()) != nullptr; }, std::chrono::seconds(5)));
  EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_OK), nullptr);
  EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL), nullptr);
  // Still 0 with the dialog on screen, so the callback waits for the dismissal and not for the
  // showing.
  EXPECT_EQ(done, 0);
  gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  pump_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(open_dialog(), nullptr);
}

TEST(PopupMenu, ItemsReportTheirIdsAndMacOnlyItemsAreLeftOut) {
  // This test does not use the backend fixture, so it has to start GTK itself. Starting it again
  // is harmless when it is already running.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::vector<std::string> chosen;
  std::vector<PredefinedItem> predefined;
  MenuActions actions;
  actions.item = [&](const std::string &id) { chosen.push_back(id); };
  actions.predefined = [&](PredefinedItem which) { predefined.push_back(which); };
  Menu menu{{MenuItem::item("viewInBrowser", "View In Browser"), MenuItem::separator(),
             MenuItem::submenu("More", {MenuItem::item("delete-playlist-PL1", "Delete")}),
             MenuItem::of(PredefinedItem::services), MenuItem::of(PredefinedItem::copy)}};
  // Gives the test a reference of its own, so the popup stays valid through gtk_widget_destroy
  // until the unref at the end.
  GtkWidget *popup = g_object_ref_sink(build_popup_menu(menu, actions));
  auto children = [](GtkWidget *shell) {
    std::vector<GtkWidget *> out;
    GList *list = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList *l = list; l; l = l->next)
      out.push_back(GTK_WIDGET(l->data));
    // Frees the list alone; the widgets in it still belong to the menu.
    g_list_free(list);
    return out;
  };
  auto items = children(popup);
  ASSERT_EQ(items.size(), 4u); // the services item has no meaning here
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[1]));
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[3])), "Copy");
  // Activating an item by code emits the same signal as a user's choice, so the popup need not be
  // shown.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  auto nested = children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[2])));
  ASSERT_EQ(nested.size(), 1u);
  gtk_menu_item_activate(GTK_MENU_ITEM(nested[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[3]));
  // The nested item reports through the same callback as the outer one, in order of activation.
  // Copy has no id and goes to the predefined callback instead.
  EXPECT_EQ(chosen, (std::vector<std::string>{"viewInBrowser", "delete-playlist-PL1"}));
  EXPECT_EQ(predefined, std::vector<PredefinedItem>{PredefinedItem::copy});
  gtk_widget_destroy(popup);
  g_object_unref(popup);
}

TEST(PopupMenu, CheckItemsShowTheirMarkWithoutFiringWhenBuilt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::vector<std::string> chosen;
  MenuActions actions;
  actions.item = [&](const std::string &id) { chosen.push_back(id); };
  auto on = MenuItem::item("on", "On");
  // Giving a value, true or false, is what makes a check item. The third item leaves it unset and
  // comes out as a plain one.
  on.checked = true;
  auto off = MenuItem::item("off", "Off");
  off.checked = false;
  GtkWidget *popup = g_object_ref_sink(
      build_popup_menu(Menu{{on, off, MenuItem::item("plain", "Plain")}}, actions));
  GList *list = gtk_container_get_children(GTK_CONTAINER(popup));
  std::vector<GtkWidget *> items;
  for (GList *l = list; l; l = l->next)
    items.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  ASSERT_EQ(items.size(), 3u);
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[0]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[0])));
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[1]));
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[1])));
  EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(items[2]));
  // GTK emits activate when a mark is set by code, so the item that starts checked would report
  // itself here if building the menu let that signal through.
  EXPECT_TRUE(chosen.empty());
  // A real activation of the unmarked item does report its id, so the silence above is limited to
  // building.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[1]));
  EXPECT_EQ(chosen, std::vector<std::string>{"off"});
  gtk_widget_destroy(popup);
  g_object_unref(popup);
}

TEST(EmbeddedRequestPath, TakesThePathOfTheEmbeddedOriginOnly) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"fixture://localhost/index.html", "/index.html"},
      {"fixture://localhost/a%2Eb?x=1#frag", "/a%2Eb"},
      {"fixture://localhost", ""},
      {"fixture://localhost?q", ""},
      {"FIXTURE://LOCALHOST/x", "/x"},
      {"fixture://localhost.other/x", std::nullopt},
      {"fixture://localhost:8080/x", std::nullopt},
      {"fixture://other/x", std::nullopt},
      {"http://localhost/x", std::nullopt},
  };
  for (const auto &[uri, expected] : cases)
    EXPECT_EQ(embedded_request_path(uri, scheme), expected) << uri;
}

TEST(PageEnvelope, ARequestBodyOpensOnlyWithTheExactToken) {
  const std::string token = new_page_token();
  EXPECT_EQ(open_request_body(token + "\n{\"id\":1}", token), R"({"id":1})");
  // An empty message after the newline is still an opened body, distinct from a refusal.
  EXPECT_EQ(open_request_body(token + "\n", token), "");
  // One character short, one too many, no newline, the newline on the wrong side, and nothing at
  // all. The token must be followed directly by the newline.
  for (const std::string &body :
       {token.substr(0, 63) + "\n{}", token + "0\n{}", token + "{}", "\n" + token, std::string()})
    EXPECT_FALSE(open_request_body(body, token).has_value()) << body;
}

TEST(PageEnvelope, OpensOnlyWithTheExactToken) {
  // A bare JavaScript context is enough to build envelopes, with no web view or page.
  GObjectPtr<JSCContext> context{jsc_context_new()};
  const std::string token = new_page_token();
  EXPECT_EQ(token.size(), 64u);
  // A second token must differ, so a page cannot use one that was made for another.
  EXPECT_NE(token, new_page_token());
  auto value = [&](const std::string &script) {
    return GObjectPtr<JSCValue>{jsc_context_evaluate(context.get(), script.c_str(), -1)};
  };
  const std::string good = "({token: '" + token + "', message: 'hello'})";
  EXPECT_EQ(open_envelope(value(good).get(), token), "hello");
  // The token is wrong by one character either way, the message is not a string or is missing, the
  // token is missing, or the value is not an envelope object at all. Each must be refused, with no
  // conversion of 5 to "5".
  const std::vector<std::string> refused = {
      "({token: '" + token.substr(0, 63) + "', message: 'x'})",
      "({token: '" + token + "0', message: 'x'})",
      "({token: '" + token + "', message: 5})",
      "({token: '" + token + "'})",
      "({message: 'x'})",
      "'" + token + "'",
      "null",
  };
  for (const auto &script : refused)
    EXPECT_FALSE(open_envelope(value(script).get(), token).has_value()) << script;
}

TEST(Accelerators, ReadsModifiersAndKey) {
  struct Case {
    std::string text;
    guint key;
    GdkModifierType modifiers;
  };
  // The key is expected in lower case although the text has a capital; Shift appears in the mask
  // alone. CmdOrCtrl means Control here, and Alt is GDK's MOD1.
  const std::vector<Case> cases = {
      {"CmdOrCtrl+B", GDK_KEY_b, GDK_CONTROL_MASK},
      {"Ctrl+Shift+Q", GDK_KEY_q, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
      {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},
  };
  for (const auto &c : cases) {
    guint key = 0;
    GdkModifierType modifiers{};
    ASSERT_TRUE(parse_accelerator(c.text, key, modifiers)) << c.text;
    EXPECT_EQ(key, c.key) << c.text;
    EXPECT_EQ(modifiers, c.modifiers) << c.text;
  }
  guint key = 0;
  GdkModifierType modifiers{};
  // An unknown modifier makes the whole text invalid; it is not skipped to leave a bare B.
  EXPECT_FALSE(parse_accelerator("Hyper+B", key, modifiers));
  EXPECT_FALSE(parse_accelerator("", key, modifiers));
}

} // namespace
} // namespace shell::gtk
