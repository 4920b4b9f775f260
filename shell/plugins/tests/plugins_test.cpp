/*
 * Drives the shell's plugins as a page would, sending named operations with JSON arguments through
 * a PageHarness and checking the replies, the files written and what the test backend recorded. A
 * page test starts the page with its plugins first; then `value` gives a successful answer,
 * `error` a refusal's text, `call` the whole reply, and `post` only an id whose reply is looked up
 * later. Loading a store or creating a menu answers with a resource id, which later calls pass
 * back as `rid`. Pumping the backend runs main-thread work and advancing the test clock runs timed
 * work, so the tests control the order of events.
 */
#include "launcher_rule.hpp"
#include "shell/testing/page_harness.hpp"
#include "tls_fixture.hpp"

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/plugins.hpp"
#include "shell/testing/read_file.hpp"
#include "shell/testing/temp_dir.hpp"

namespace shell::plugins {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using shell::testing::PageHarness;
using shell::testing::read_file;
using shell::testing::TempDir;

// Builds new plugins on every call, because each is held by a unique_ptr and the list is given
// away to `page.start`. The path plugin is not among them; the test of argument refusals appends
// it itself.
std::vector<std::unique_ptr<Plugin>> all_plugins() {
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(make_fs_plugin());
  list.push_back(make_http_plugin());
  list.push_back(make_launcher_plugin());
  list.push_back(make_store_plugin());
  list.push_back(make_opener_plugin());
  list.push_back(make_dialog_plugin());
  list.push_back(make_process_plugin());
  list.push_back(make_window_plugin());
  list.push_back(make_menu_plugin());
  return list;
}

// A store read answers [value, exists, version]; most checks are of the first two.
json read_of(json reply) {
  // Checks the shape without ending the test, so a malformed reply is printed here and still goes
  // on to the caller's comparison.
  EXPECT_TRUE(reply.is_array() && reply.size() == 3 && reply[2].is_number_unsigned()) << reply;
  // The shape is tested again because an EXPECT does not stop the function, and erasing by index
  // throws on a reply that is not an array or is too short.
  if (reply.is_array() && reply.size() == 3)
    reply.erase(2);
  return reply;
}

// GoogleTest builds a new fixture object for each test, so every test has its own directory and
// page, and no store file or cookie jar passes from one to the next.
class PluginsTest : public ::testing::Test {
protected:
  // Must stay declared before `page`: the harness is built from this path, and since members are
  // destroyed in reverse order, the directory outlives the page that uses it.
  TempDir home;
  PageHarness page{home.path()};
};

// Takes one store through reads, writes, a delete and a save. The steps build on each other: the
// saved file holds `theme` alone because `playlists` was deleted just before.
TEST_F(PluginsTest, StoreOperationsFromThePage) {
  page.start(all_plugins());
  const json rid = page.value("store:load", {{"path", "app-data.json"}, {"autoSave", true}});
  ASSERT_TRUE(rid.is_number_integer());

  // A key that was never set reads as null, not existing, at version 0. The version is fixed in
  // this case, so the whole triple is compared; after a set, `read_of` drops it.
  EXPECT_EQ(page.value("store:get", {{"rid", rid}, {"key", "theme"}}),
            json::array({nullptr, false, 0}));
  page.value("store:set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}});
  page.value("store:set", {{"rid", rid}, {"key", "playlists"}, {"value", json::array()}});
  EXPECT_EQ(read_of(page.value("store:get", {{"rid", rid}, {"key", "theme"}})),
            json::array({"dark", true}));
  EXPECT_EQ(page.value("store:has", {{"rid", rid}, {"key", "playlists"}}), true);
  // Keys come back sorted, not in the order they were set: `theme` was written first, yet
  // `playlists` leads. The entries below follow the same order.
  EXPECT_EQ(page.value("store:keys", {{"rid", rid}}), json::array({"playlists", "theme"}));
  EXPECT_EQ(
      page.value("store:entries", {{"rid", rid}}),
      json::array({json::array({"playlists", json::array()}), json::array({"theme", "dark"})}));
  EXPECT_EQ(page.value("store:length", {{"rid", rid}}), 2);
  EXPECT_EQ(page.value("store:delete", {{"rid", rid}, {"key", "playlists"}}), true);
  // Asking for a store that was not loaded answers null instead of an error, so a page can probe
  // for one.
  EXPECT_EQ(page.value("store:get-store", {{"path", "other.json"}}), nullptr);

  page.value("store:save", {{"rid", rid}});
  // Pins the exact bytes of the file: two-space indentation and no newline at the end.
  EXPECT_EQ(read_file(page.data_dir() / "app-data.json"), "{\n  \"theme\": \"dark\"\n}");

  EXPECT_EQ(page.error("store:get", {{"rid", 999}, {"key", "theme"}}),
            "store not found: no store is loaded under this resource id");
  EXPECT_NE(page.error("store:load", {{"path", "../escape.json"}}).find("plain file name"),
            std::string::npos);
  // This is where `../escape.json` would land if it were joined to the data directory, so the
  // refusal is checked on disk as well as by its text.
  EXPECT_FALSE(std::filesystem::exists(page.data_dir().parent_path() / "escape.json"));
}

// Covers the path by which a whole value is sent, kept and read back, first at a size of 40
// collections with 500 items each, 20,000 in all, and then after a change and two refused calls.
TEST_F(PluginsTest, ALargeValueRoundTripsExactlyAndAFailedSetChangesNothing) {
  page.start(all_plugins());
  const json rid = page.value("store:load", {{"path", "app-data.json"}, {"autoSave", false}});
  json library = json::array();
  for (int c = 0; c < 40; ++c) {
    json items = json::array();
    // The title mixes characters that are easily damaged on the way between page and store: a
    // two-byte letter, the line separator U+2028, a character outside the basic plane (two UTF-16
    // units), and quotes and a backslash that need escaping.
    for (int v = 0; v < 500; ++v)
      items.push_back({{"id", "v" + std::to_string(v)},
                       {"title", "Caf\u00e9 \u2028 \U0001F3B5 \"quoted\" \\ " + std::to_string(c)},
                       {"duration", "3:0" + std::to_string(v % 10)}});
    json collection = {{"id", "PL" + std::to_string(c)}, {"items", std::move(items)}};
    library.push_back(std::move(collection));
  }
  page.value("store:set", {{"rid", rid}, {"key", "playlists"}, {"value", library}});
  EXPECT_EQ(read_of(page.value("store:get", {{"rid", rid}, {"key", "playlists"}})),
            json::array({library, true}));

  // The second read answers from the kept text; a change reaches the next read.
  library[0]["items"][0]["title"] = "changed";
  // Only one title among the 20,000 differs, so a kept text that was not replaced by this set
  // would show up as the old library in the read below.
  page.value("store:set", {{"rid", rid}, {"key", "playlists"}, {"value", library}});
  EXPECT_EQ(read_of(page.value("store:get", {{"rid", rid}, {"key", "playlists"}})),
            json::array({library, true}));

  // A call without a value, or one naming no key, is refused before anything is taken.
  EXPECT_NE(page.error("store:set", {{"rid", rid}, {"key", "playlists"}}), "");
  EXPECT_NE(page.error("store:set", {{"rid", rid}, {"value", 1}}), "");
  // Both refused calls must leave the value as it was: neither the one without a value nor the one
  // without a key may clear or overwrite it.
  EXPECT_EQ(read_of(page.value("store:get", {{"rid", rid}, {"key", "playlists"}})),
            json::array({library, true}));
}

// A page that holds the text of the value it read or wrote last gets the version alone, and
// writes by telling how that text changed; what it changes is exactly the text it holds.
TEST_F(PluginsTest, APageHoldingAValuesTextGetsItsVersionAndWritesChangesOfIt) {
  page.start(all_plugins());
  const json rid = page.value("store:load", {{"path", "app-data.json"}, {"autoSave", false}});
  const json library = json::array({{{"id", "PL1"}, {"title", "Caf\u00e9 \U0001F3B5"}}});
  // A set answers with the version of the text it stored. The page passes that number back as
  // `known` when reading and as `base` when sending a change.
  const json written =
      page.value("store:set", {{"rid", rid}, {"key", "playlists"}, {"value", library}});
  ASSERT_TRUE(written.is_number_unsigned());
  const json read = page.value("store:get", {{"rid", rid}, {"key", "playlists"}});
  EXPECT_EQ(read, json::array({library, true, written}));
  // Null together with `true` means that the text the page already holds is current. It differs
  // from an absent key, whose second element is false.
  EXPECT_EQ(page.value("store:get", {{"rid", rid}, {"key", "playlists"}, {"known", written}}),
            json::array({nullptr, true, written}));

  // The held text is [{"id":"PL1","title":"Café 🎵"}]: "🎵" is two code units for the page.
  const std::string held = library.dump();
  // Prefix and suffix count UTF-16 units of the held text, 32 units long here. The first 26 run
  // through the "é" and the last 2 are `}]`, so the space, the two units of "🎵" and the closing
  // quote give way to the middle. The result is `[{"id":"PL1","title":"Café","n":1.50}]`, 38 units
  // long.
  const json changed = page.value("store:set", {{"rid", rid},
                                                {"key", "playlists"},
                                                {"base", written},
                                                {"prefix", 26},
                                                {"suffix", 2},
                                                {"middle", R"(","n":1.50)"}});
  ASSERT_TRUE(changed.is_number_unsigned());
  EXPECT_NE(changed, written);
  const json after =
      page.value("store:get", {{"rid", rid}, {"key", "playlists"}, {"known", written}});
  // The same cut is made here on a UTF-8 string, where "é" takes two bytes, so the page's prefix
  // of 26 becomes 27. The suffix is plain ASCII and is 2 in both counts. The reader held the older
  // version and gets the whole value with the new one.
  EXPECT_EQ(after, json::array({json::parse(held.substr(0, 27) + R"(","n":1.50)" +
                                            held.substr(held.size() - 2)),
                                true, changed}));
  // That change was large beside the text; a small one reaches a reader of the text it was made
  // from as the change itself.
  const json small = page.value("store:set", {{"rid", rid},
                                              {"key", "playlists"},
                                              {"base", changed},
                                              {"prefix", 32},
                                              {"suffix", 5},
                                              {"middle", "2"}});
  // The text is now 38 units long, so 32 + 5 leaves one unit to replace: the `1` of `1.50` becomes
  // `2`. This works only if the text was kept exactly as written. Had it been rewritten as `1.5`,
  // it would be 37 units long, nothing would be replaced, and the number would read 21.5.
  EXPECT_EQ(page.value("store:get", {{"rid", rid}, {"key", "playlists"}, {"known", changed}}),
            json::array({nullptr,
                         true,
                         small,
                         {{"base", changed}, {"prefix", 32}, {"suffix", 5}, {"middle", "2"}}}));
  // This reader is two changes behind. The last change applies to the version in between, not to
  // the text it holds, so it needs the whole value.
  EXPECT_EQ(
      read_of(page.value("store:get", {{"rid", rid}, {"key", "playlists"}, {"known", written}})),
      json::array({json::parse(held.substr(0, 27) + R"(","n":2.50)" + held.substr(held.size() - 2)),
                   true}));
  // A change is accepted only against the current version. Its offsets refer to one particular
  // text, and cutting a newer one at those places would damage it or undo another write.
  EXPECT_EQ(page.error("store:set", {{"rid", rid},
                                     {"key", "playlists"},
                                     {"base", written},
                                     {"prefix", 0},
                                     {"suffix", 0},
                                     {"middle", "[]"}}),
            "the value changed since it was read");
}

// Pins the wait before an automatic save at exactly 100 ms of the test clock: no file after 99, a
// file after one more.
TEST_F(PluginsTest, AutoSaveRunsOnTheWorkerPoolAfterTheWait) {
  page.start(all_plugins());
  const json rid = page.value("store:load", {{"path", "app-data.json"}, {"autoSave", true}});
  page.value("store:set", {{"rid", rid}, {"key", "theme"}, {"value", "light"}});
  const auto file = page.data_dir() / "app-data.json";
  page.clock().advance(99ms);
  // Real time, not the test clock: it gives a worker that had wrongly started at 99 ms the chance
  // to write the file and be caught by the check below.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(file));
  page.clock().advance(1ms);
  // The write runs on another thread, so the file may appear some time after the clock has moved;
  // the check polls for it while main-thread work goes on.
  EXPECT_TRUE(page.backend().pump_until([&] { return std::filesystem::exists(file); }));
}

TEST_F(PluginsTest, AReloadedPageFindsTheStoreAsTheLastPageLeftIt) {
  page.start(all_plugins());
  const json rid = page.value("store:load", {{"path", "app-data.json"}, {"autoSave", true}});
  page.value("store:set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}});

  // Committing a navigation replaces the page, and the resource ids given to the old page stop
  // working with it.
  page.page().commit("http://localhost:4321/");
  // The default of `true` makes a reply that has no `ok` field fail this check instead of passing
  // for a refusal.
  EXPECT_FALSE(page.call("store:get", {{"rid", rid}, {"key", "theme"}}).value("ok", true))
      << "the old page's handle went with it";
}

TEST_F(PluginsTest, AStoreLoadedForAReplacedPageIsNotLeftToTheNextOne) {
  page.start(all_plugins());
  // Every worker waits, so the load runs only after the page has been replaced.
  std::promise<void> release;
  // Shared, because many jobs wait on the one promise and a plain future can be waited on by a
  // single owner only. Each job captures its own copy.
  std::shared_future<void> released = release.get_future().share();
  // One more than the larger of 2 and the number of hardware threads, for example 9 on a machine
  // with 8. The lower bound covers `hardware_concurrency` returning 0 when the number is unknown.
  const unsigned blockers = std::max(2u, std::thread::hardware_concurrency()) + 1;
  for (unsigned i = 0; i < blockers; ++i)
    page.app().spawn([released] { released.wait(); });
  // Posted without waiting for the reply: the workers are all held until the promise is set
  // further down, so waiting here would block the test.
  page.post("store:load", {{"path", "app-data.json"}, {"autoSave", true}});
  page.page().commit("http://localhost:4321/");
  release.set_value();

  // The load's answer comes back to the main thread once it has run (and is dropped there).
  std::size_t ran = 0;
  // Bounds the wait in real time, so a load that never reports back fails the assertion below
  // instead of hanging the test run.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (ran == 0 && std::chrono::steady_clock::now() < deadline) {
    // `pump` returns how many tasks it ran. Zero means the worker has not handed its answer over
    // yet.
    ran += page.backend().pump();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GT(ran, 0u);
  // The store was loaded for a page that is gone, so its resource must not be registered with the
  // webview, where the next page would inherit it with no id to close it by.
  EXPECT_EQ(page.app().webview("main")->resources().size(), 0u);
}

// Leaving the app must not lose changes that are still waiting for their automatic save.
TEST_F(PluginsTest, ExitWritesTheStoresBeforeTheLoopEnds) {
  page.start(all_plugins());
  const json rid = page.value("store:load", {{"path", "app-data.json"}, {"autoSave", true}});
  page.value("store:set", {{"rid", rid}, {"key", "theme"}, {"value", "dark"}});
  // Well short of the 100 ms after which an automatic save would run, so the file found at the end
  // can only come from the exit.
  page.clock().advance(10ms);
  page.call("process:exit", {{"code", 0}});
  EXPECT_EQ(page.backend().quit_code, 0);
  EXPECT_EQ(read_file(page.data_dir() / "app-data.json"), "{\n  \"theme\": \"dark\"\n}");
}

// The jar file exists as soon as the plugins have started, before any request is made.
TEST_F(PluginsTest, TheCookieJarIsCreatedAtStart) {
  page.start(all_plugins());
  EXPECT_TRUE(std::filesystem::exists(page.cache_dir() / ".cookies"));
}

// A cache directory that cannot be used is reported while the app is being built, as an exception,
// and not later by the first request.
TEST_F(PluginsTest, AnUnusableCacheDirectoryFailsTheBuild) {
  std::filesystem::create_directories(home.path() / "cache");
  // Puts a regular file at the path of the cache directory, so no directory can be created there.
  // The temporary stream is closed at the end of the statement, before the page starts.
  std::ofstream(page.cache_dir()) << "a file where the directory belongs";
  // Only the http plugin is started, so that the exception can come from no other plugin.
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(make_http_plugin());
  EXPECT_THROW(page.start(std::move(list)), std::runtime_error);
}

// The checks belong to `http:fetch`, which only creates the request, so a refused address never
// gets as far as being sent.
TEST_F(PluginsTest, RequestsOutsideTheScopeAreRefusedWhenCreated) {
  page.start(all_plugins());
  // One case for each way to fall outside the scope: the right host over plain http, a foreign
  // host, and a foreign host whose name merely contains the wanted one.
  const std::string cases[] = {"http://www.youtube.com/watch", "https://evil.example/",
                               "https://notyoutube.com.evil.example/"};
  for (const auto &url : cases)
    EXPECT_EQ(
        page.error("http:fetch", {{"method", "GET"}, {"url", url}, {"headers", json::array()}}),
        "url not allowed on the configured scope: " + url);
  // The address is within the scope, so the refusal must come from the header. A line break in a
  // value would end that header and let the rest, `X-B: 2`, pass as a header of its own.
  EXPECT_EQ(
      page.error("http:fetch", {{"url", "https://www.youtube.com/"},
                                {"headers", json::array({json::array({"X-A", "1\r\nX-B: 2"})})}}),
      "invalid header value for X-A");
}

#ifdef SHELL_TEST_BUILD
// The whole road of a page request against a local TLS site standing in for the video site.
TEST_F(PluginsTest, FetchSendAndReadBodyAgainstTheFixtureSite) {
  // Declared before the server and the page's start because the certificate files made in it are
  // used by both.
  TempDir cert_dir;
  auto cert = testing::make_test_certificate(cert_dir.path());
  testing::TlsServer site(cert);
  // Echoes the User-Agent it received, so the body shows that the page's header arrived, and ends
  // with the byte 0xFF, which is never valid in UTF-8.
  site.routes().Get("/playlist", [](const httplib::Request &req, httplib::Response &res) {
    res.set_header("Set-Cookie", "YSC=x1; Domain=youtube.com; Path=/");
    res.set_content("agent=" + req.get_header_value("User-Agent") + " caf\xc3\xa9 \xff",
                    "text/html");
  });
  // The first address is within the scope and the target is not, so a refusal can come only from
  // following the redirect.
  site.routes().Get("/away", [](const httplib::Request &, httplib::Response &res) {
    res.status = 302;
    res.set_header("Location", "https://evil.example/");
  });
  site.routes().Get("/missing",
                    [](const httplib::Request &, httplib::Response &res) { res.status = 429; });
  site.start();
  ::setenv("SHELL_TEST_CONNECT_TO", site.connect_to().c_str(), 1);
  ::setenv("SHELL_TEST_CA_FILE", cert.cert.c_str(), 1);
  // The two variables are set just before the start and removed just after it, so the plugin has
  // to pick them up while starting. Every request in this test comes later and sees neither.
  page.start(all_plugins());
  ::unsetenv("SHELL_TEST_CONNECT_TO");
  ::unsetenv("SHELL_TEST_CA_FILE");

  // Creates a request and returns its id without sending it. The rest of the protocol is
  // `http:fetch-send` with that id, then `http:fetch-read-body` with the different `rid` found in
  // the send's answer.
  auto fetch = [&](const std::string &url) {
    // The header list is spelled with `json::array` because a braced list of pairs that each begin
    // with a string would become a JSON object, which `http:fetch` refuses.
    return page.value("http:fetch",
                      {{"method", "GET"},
                       {"url", url},
                       {"headers", json::array({json::array({"User-Agent", "UA/1"})})},
                       {"body", nullptr}});
  };
  const json sent =
      page.value("http:fetch-send", {{"rid", fetch("https://www.youtube.com/playlist?list=PL1")}});
  EXPECT_EQ(sent["status"], 200);
  EXPECT_EQ(sent["statusText"], "OK");
  EXPECT_EQ(sent["url"], "https://www.youtube.com/playlist?list=PL1");
  // The body reaches the page as text: the valid "é" is kept, and the lone byte 0xFF is replaced
  // by U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(page.value("http:fetch-read-body", {{"rid", sent["rid"]}}),
            "agent=UA/1 caf\xc3\xa9 \xef\xbf\xbd");
  // The cookie set by the response must be on disk by now, with name and value separated by a tab.
  EXPECT_NE(read_file(page.cache_dir() / ".cookies").find("YSC\tx1"), std::string::npos);

  // A status such as 429 is an ordinary answer to the page, not a failed call.
  EXPECT_EQ(
      page.value("http:fetch-send", {{"rid", fetch("https://youtube.com/missing")}})["statusText"],
      "Too Many Requests");
  EXPECT_EQ(page.error("http:fetch-send", {{"rid", fetch("https://youtube.com/away")}}),
            "url not allowed on the configured scope: https://evil.example/");

  // Canceling before the send leaves an id that still gets a proper answer: the send reports the
  // cancellation.
  const json canceled = fetch("https://youtube.com/playlist");
  page.value("http:fetch-cancel", {{"rid", canceled}});
  EXPECT_EQ(page.error("http:fetch-send", {{"rid", canceled}}), "Request canceled");
}
#endif

TEST_F(PluginsTest, OpenerOpensOnlyWithinItsScope) {
  page.start(all_plugins());
  page.value("opener:open-url",
             {{"url", "https://www.youtube.com/playlist?list=PL1"}, {"with", nullptr}});
  EXPECT_EQ(page.error("opener:open-url", {{"url", "file:///etc/passwd"}}),
            "Not allowed to open url file:///etc/passwd");
  // Naming a program to open the address with does not widen the scope.
  EXPECT_FALSE(page.call("opener:open-url", {{"url", "https://a.example/"}, {"with", "firefox"}})
                   .value("ok", true));
  // Only the first call may have reached the system; both refused ones must leave no trace here.
  EXPECT_EQ(page.backend().opened_uris,
            std::vector<std::string>{"https://www.youtube.com/playlist?list=PL1"});

  // Makes the backend fail on an address that the scope allows, to show that the system's own
  // message is what the page receives.
  page.backend().fail_open_uri = "no handler";
  EXPECT_EQ(page.error("opener:open-url", {{"url", "mailto:a@example.com"}}), "no handler");
}

TEST(LauncherRule, OnlyWebMailAndPhoneAddressesWithAWordAfterTheScheme) {
  const std::pair<std::string, bool> cases[] = {
      {"https://example.com", true},
      {"http://ab", true},
      {"mailto:me@example.com", true},
      {"tel:0123", true},
      {"https://a", false},
      {"https://", false},
      {"https://-evil", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"https://a\nb", true},
  };
  for (const auto &[address, allowed] : cases)
    EXPECT_EQ(may_launch(address), allowed) << address;
  // A link's address is page input of any length; judging it must not exhaust the stack.
  EXPECT_TRUE(may_launch("https://a" + std::string(1 << 20, 'b')));
  // The same length on the refusing side, since a matcher may take another path when it has to
  // give up.
  EXPECT_FALSE(may_launch("https://-" + std::string(1 << 20, 'b')));
}

TEST_F(PluginsTest, LauncherRefusesOtherAddresses) {
  page.start(all_plugins());
  page.value("launcher:open", {{"path", "https://www.youtube.com/watch?v=a"}});
  EXPECT_EQ(page.error("launcher:open", {{"path", "file:///etc/passwd"}}),
            "Not allowed to open path file:///etc/passwd");
  // The refused file address must not have been handed to the system.
  EXPECT_EQ(page.backend().opened_uris,
            std::vector<std::string>{"https://www.youtube.com/watch?v=a"});
}

TEST_F(PluginsTest, ConfirmAnswersLaterWithoutBlocking) {
  page.start(all_plugins());
  // Makes the simulated user confirm only when the button reads "Delete", so the answer also
  // proves that the page's label reached the dialog.
  page.backend().confirm_answer = [](const MessageDialog &d) { return d.ok_label == "Delete"; };
  const auto id = page.post("dialog:confirm", {{"message", "Are you sure to delete this playlist?"},
                                               {"title", "Delete Playlist"},
                                               {"kind", "warning"},
                                               {"okLabel", "Delete"}});
  EXPECT_FALSE(page.reply(id)) << "the answer comes from the dialog, not from the call";
  // The answer is delivered through the main loop, so it appears only once the backend is pumped.
  ASSERT_TRUE(page.backend().pump_until([&] { return page.reply(id).has_value(); }));
  EXPECT_EQ((*page.reply(id))["value"], true);
  ASSERT_EQ(page.backend().dialogs.size(), 1u);
  const auto &shown = page.backend().dialogs[0];
  EXPECT_EQ(shown.title, "Delete Playlist");
  EXPECT_EQ(shown.kind, MessageDialog::Kind::warning);
  // The page gave no cancel label, and it is passed on empty rather than filled with a default.
  EXPECT_EQ(shown.cancel_label, "");

  // The label is "OK" this time, so the simulated user declines. Declining is a successful answer
  // of false, not an error.
  EXPECT_EQ(page.value("dialog:confirm", {{"message", "m"}, {"okLabel", "OK"}}), false);
  EXPECT_FALSE(page.call("dialog:confirm", {{"message", "m"}, {"kind", "odd"}}).value("ok", true));
}

TEST_F(PluginsTest, WindowOperationsActOnTheCallersWindow) {
  page.start(all_plugins());
  page.value("window:set-always-on-top", {{"value", true}});
  EXPECT_TRUE(page.window().is_always_on_top());
  EXPECT_EQ(page.value("window:is-always-on-top", json::object()), true);
  page.value("window:set-always-on-top", {{"value", false}});
  EXPECT_FALSE(page.window().is_always_on_top());

  page.value("window:start-dragging", json::object());
  EXPECT_EQ(page.window().drag_count, 1);
  // One operation serves both directions: the first call maximizes the window and the second
  // restores it.
  page.value("window:internal-toggle-maximize", json::object());
  EXPECT_TRUE(page.window().is_maximized());
  page.value("window:internal-toggle-maximize", json::object());
  EXPECT_FALSE(page.window().is_maximized());
  EXPECT_EQ(page.value("window:inner-size", json::object()),
            (json{{"width", 800.0}, {"height", 600.0}}));
  EXPECT_FALSE(page.call("window:set-always-on-top", {{"value", "yes"}}).value("ok", true));
}

TEST_F(PluginsTest, GainingFocusIsAnnouncedToListeners) {
  page.start(all_plugins());
  page.value("event:listen", {{"event", "window-focus"}});
  // The window gains and then loses focus, yet a single event is expected below: losing it is not
  // announced under this name.
  page.window().set_focused(true);
  page.window().set_focused(false);
  page.backend().pump();
  auto events = page.delivered("event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "window-focus");
}

// Opens one menu three times: an item with an action is chosen, then one without, and then the
// menu is dismissed. Each time the reply to `menu:popup` must wait until the menu has closed.
TEST_F(PluginsTest, AContextMenuChoiceReachesItsActionAndTheAppHandlers) {
  page.start(all_plugins());
  std::vector<std::string> heard;
  // Hears every choice by item id, whether or not the item has an action of its own.
  page.app().on_menu_event([&](App &, const MenuEvent &e) { heard.push_back(e.id); });

  // An action is given as a channel object, here number 7, and a choice is delivered to the page
  // as a message on that channel carrying the item's id.
  const json rid =
      page.value("menu:new", {{"items", json::array({{{"id", "viewInBrowser"},
                                                      {"text", "View In Browser"},
                                                      {"action", {{"__channel", 7}}}}})}});
  // The id contains a quotation mark, so it has to be escaped correctly to come back unchanged in
  // the shown menu and in the handler.
  page.value("menu:append",
             {{"rid", rid},
              {"items", json::array({{{"separator", true}},
                                     {{"id", "delete-playlist-PL\"1"}, {"text", "Delete"}}})}});
  const auto first = page.post("menu:popup", {{"rid", rid}});
  page.backend().pump();
  ASSERT_TRUE(page.page().popped_menu);
  const auto &items = page.page().popped_menu->items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].text, "View In Browser");
  EXPECT_EQ(items[1].kind, MenuItem::Kind::separator);
  EXPECT_EQ(items[2].id, "delete-playlist-PL\"1");
  EXPECT_FALSE(page.reply(first)) << "the answer waits for the menu to close";

  page.page().choose("viewInBrowser");
  page.backend().pump();
  auto channel = page.delivered("channel");
  ASSERT_EQ(channel.size(), 1u);
  EXPECT_EQ(channel[0]["channel"], 7);
  EXPECT_EQ(channel[0]["message"], "viewInBrowser");
  // The choice reaches its action before the answer that lets the page release it.
  const auto &all = page.page().delivered;
  // Position of a message in the order of delivery, found by comparing its content.
  const auto at = [&](const json &m) { return std::find(all.begin(), all.end(), m) - all.begin(); };
  ASSERT_TRUE(page.reply(first));
  EXPECT_LT(at(channel[0]), at(*page.reply(first)));

  const auto second = page.post("menu:popup", {{"rid", rid}});
  page.backend().pump();
  page.page().choose("delete-playlist-PL\"1");
  page.backend().pump();
  EXPECT_TRUE(page.reply(second));

  // Closed without a choice: answered all the same, and nothing is chosen.
  const auto third = page.post("menu:popup", {{"rid", rid}});
  page.backend().pump();
  EXPECT_FALSE(page.reply(third));
  page.page().dismiss();
  page.backend().pump();
  EXPECT_TRUE(page.reply(third));
  EXPECT_EQ(page.delivered("channel").size(), 1u) << "Delete has no action of its own";
  EXPECT_EQ(heard, (std::vector<std::string>{"viewInBrowser", "delete-playlist-PL\"1"}));
}

TEST_F(PluginsTest, TheLinkClickScriptsAreOnEveryPage) {
  page.start(all_plugins());
  const auto &scripts = page.page().page_scripts;
  // Searches for the operation's name with its quotation marks, so a longer name that merely
  // contains it does not count.
  auto has = [&](std::string_view op) {
    return std::any_of(scripts.begin(), scripts.end(),
                       [&](const std::string &s) { return s.find(op) != std::string::npos; });
  };
  EXPECT_TRUE(has("\"launcher:open\""));
  EXPECT_TRUE(has("\"opener:open-url\""));
}

// One row of the refusal table: an operation, the arguments it is called with, and the exact text
// the page must get back.
struct Refusal {
  std::string op;
  json args;
  std::string text;
};

// What the page is told when a call's arguments are missing or of the wrong kind.
TEST_F(PluginsTest, ArgumentRefusalsNameTheArgumentAndWhatWasExpected) {
  // The table below also covers `path:` operations, which `all_plugins` does not provide.
  auto plugins = all_plugins();
  plugins.push_back(make_path_plugin());
  page.start(std::move(plugins));
  // A real store and a real menu, so that rows passing a valid `rid` get beyond that check and are
  // refused for the argument under test.
  const json store = page.value("store:load", {{"path", "refusals.json"}});
  const json menu =
      page.value("menu:new", {{"items", json::array({{{"id", "a"}, {"text", "A"}}})}});
  const std::string no_rid = "invalid args `rid`: expected a resource id";
  const std::string no_headers = "invalid args `headers`: expected a list of [name, value] pairs";
  const std::string no_items = "invalid args `items`: expected a list of menu items";
  const std::string no_texts = "invalid args `extensions`: expected a list of texts";
  const std::string no_paths = "invalid args `paths`: expected a list of strings";

  // Rows with several faults also pin the order of checking, since only the first one found is
  // reported. Numbers are tried at their limits: a `rid` may not be negative, fractional or
  // 4294967296, which is one more than 32 unsigned bits can hold, and an exit code of 2^40 does
  // not count as an integer.
  const std::vector<Refusal> cases = {
      // The page's own events and resources keep their older texts.
      {"event:listen", json::object(), "event:listen needs an event name"},
      {"event:listen", {{"event", ""}}, "event:listen needs an event name"},
      {"event:emit", {{"event", 3}}, "event:emit needs an event name"},
      {"resources:close", {{"rid", "1"}}, "resources:close needs a resource id"},

      {"path:resolve-directory", {{"directory", 3}}, "invalid args `directory`: expected a string"},
      {"path:resolve-directory", {{"directory", "nowhere"}}, "unknown directory `nowhere`"},
      {"path:resolve", {{"directory", "appData"}}, "invalid args `path`: expected a string"},
      {"path:join", json::object(), "invalid args `paths`: expected a value"},
      {"path:join", {{"paths", "a/b"}}, no_paths},
      {"path:join", {{"paths", {"a", 1}}}, no_paths},
      {"path:normalize", json::array({"a"}), "invalid args `path`: expected a string"},
      {"path:basename",
       {{"path", "a.txt"}, {"ext", 1}},
       "invalid args `ext`: expected a string or null"},

      // The path comes before the flag, and both before the store is opened.
      {"store:load", {{"autoSave", "yes"}}, "invalid args `path`: expected a string"},
      {"store:load",
       {{"path", "x.json"}, {"autoSave", "yes"}},
       "invalid args `autoSave`: expected a boolean or null"},
      {"store:get-store", {{"path", 1}}, "invalid args `path`: expected a string"},
      {"store:get", {{"key", "a"}}, no_rid},
      {"store:get", {{"rid", -1}, {"key", "a"}}, no_rid},
      {"store:get", {{"rid", 4294967296LL}, {"key", "a"}}, no_rid},
      {"store:get", {{"rid", 1.5}, {"key", "a"}}, no_rid},
      {"store:get", {{"rid", store}}, "invalid args `key`: expected a string"},
      {"store:has", {{"rid", store}, {"key", nullptr}}, "invalid args `key`: expected a string"},
      {"store:delete", {{"rid", store}}, "invalid args `key`: expected a string"},
      {"store:set", {{"rid", store}, {"value", 1}}, "invalid args `key`: expected a string"},
      {"store:set", {{"rid", store}, {"key", "a"}}, "invalid args `value`: expected a value"},
      {"store:get",
       {{"rid", store}, {"key", "a"}, {"known", -1}},
       "invalid args `known`: expected a whole number"},
      {"store:set",
       {{"rid", store}, {"key", "a"}, {"base", 1}, {"prefix", 0}, {"middle", ""}},
       "invalid args `suffix`: expected a whole number"},
      {"store:set",
       {{"rid", store}, {"key", "a"}, {"base", 1.5}, {"prefix", 0}, {"suffix", 0}, {"middle", ""}},
       "invalid args `base`: expected a whole number"},
      {"store:set",
       {{"rid", store}, {"key", "a"}, {"base", 1}, {"prefix", 0}, {"suffix", 0}},
       "invalid args `middle`: expected a string"},

      {"menu:new", {{"items", "x"}}, no_items},
      {"menu:new", {{"items", {1}}}, no_items},
      {"menu:new",
       {{"items", {{{"id", "b"}, {"enabled", "yes"}}}}},
       "invalid args `enabled`: expected a boolean or null"},
      {"menu:new", {{"items", {{{"id", 2}}}}}, "invalid args `id`: expected a string or null"},
      {"menu:new",
       {{"items", {{{"id", "b"}, {"action", 3}}}}},
       "invalid args `action`: expected a channel"},
      {"menu:items", json::object(), no_rid},
      {"menu:append", {{"rid", menu}}, "invalid args `items`: expected a value"},
      {"menu:append", {{"rid", menu}, {"items", "x"}}, no_items},
      {"menu:insert",
       {{"rid", menu}, {"items", json::array()}, {"position", -1}},
       "invalid args `position`: expected a non-negative integer"},
      {"menu:remove-at", {{"rid", menu}}, "invalid args `position`: expected a value"},
      {"menu:get", {{"rid", menu}}, "invalid args `id`: expected a string"},
      {"menu:text", {{"rid", menu}}, "invalid args `id`: expected a string"},
      // The new value is read before the item is looked for.
      {"menu:set-text", {{"rid", menu}}, "invalid args `text`: expected a string"},
      {"menu:set-enabled",
       {{"rid", menu}, {"id", "a"}},
       "invalid args `enabled`: expected a boolean"},
      {"menu:set-checked",
       {{"rid", menu}, {"id", "a"}},
       "invalid args `checked`: expected a boolean"},
      {"menu:set-accelerator",
       {{"rid", menu}, {"id", "a"}, {"accelerator", 1}},
       "invalid args `accelerator`: expected a string or null"},

      // The method is read before the address.
      {"http:fetch", {{"method", 1}}, "invalid args `method`: expected a string or null"},
      {"http:fetch", json::object(), "invalid args `url`: expected a string"},
      {"http:fetch",
       {{"url", "https://www.youtube.com/"}, {"body", 1}},
       "invalid args `body`: expected a string or null"},
      {"http:fetch",
       {{"url", "https://www.youtube.com/"}, {"headers", json::object()}},
       no_headers},
      {"http:fetch", {{"url", "https://www.youtube.com/"}, {"headers", {{"a"}}}}, no_headers},
      {"http:fetch", {{"url", "https://www.youtube.com/"}, {"headers", {{"a", 1}}}}, no_headers},
      {"http:fetch-send", json::object(), no_rid},
      {"http:fetch-read-body", {{"rid", "1"}}, no_rid},
      {"http:fetch-cancel", json::object(), no_rid},

      {"dialog:message", json::object(), "invalid args `message`: expected a string"},
      {"dialog:confirm",
       {{"message", "m"}, {"title", 1}},
       "invalid args `title`: expected a string or null"},
      {"dialog:ask",
       {{"message", "m"}, {"kind", "loud"}},
       R"(invalid args `kind`: expected "info", "warning" or "error")"},
      {"dialog:message",
       {{"message", "m"}, {"okLabel", false}},
       "invalid args `okLabel`: expected a string or null"},
      {"dialog:open", {{"multiple", 1}}, "invalid args `multiple`: expected a boolean or null"},
      {"dialog:open", {{"filters", json::object()}}, "invalid args `filters`: expected a list"},
      {"dialog:open",
       {{"filters", {{{"extensions", {"txt"}}}}}},
       "invalid args `name`: expected a string"},
      {"dialog:open",
       {{"filters", {{{"name", "Text"}}}}},
       "invalid args `extensions`: expected a value"},
      {"dialog:save", {{"filters", {{{"name", "Text"}, {"extensions", "txt"}}}}}, no_texts},
      {"dialog:save", {{"filters", {{{"name", "Text"}, {"extensions", {"txt", 1}}}}}}, no_texts},

      {"fs:exists", json::object(), "invalid args `path`: expected a string"},
      {"fs:read-file",
       {{"path", "relative/file"}},
       "invalid args `path`: expected an absolute path"},

      {"window:set-always-on-top", json::object(), "invalid args `value`: expected a boolean"},
      {"window:monitor-from-point", {{"x", 1}}, "invalid args `y`: expected a value"},
      {"window:monitor-from-point", {{"x", "1"}, {"y", 1}}, "invalid args `x`: expected a number"},

      {"process:exit", {{"code", "1"}}, "invalid args `code`: expected an integer"},
      {"process:exit", {{"code", 1LL << 40}}, "invalid args `code`: expected an integer"},

      {"launcher:open", json::object(), "invalid args `path`: expected a string"},
      {"launcher:open",
       {{"path", "https://example.com/"}, {"with", 1}},
       "invalid args `with`: expected a string or null"},
      {"opener:open-url", {{"url", 1}}, "invalid args `url`: expected a string"},
      {"opener:open-url",
       {{"url", "https://example.com/"}, {"with", 1}},
       "invalid args `with`: expected a string or null"},
      {"opener:reveal-item-in-dir", json::object(), "invalid args `path`: expected a string"},
  };
  // The texts are compared whole, so changing the wording of a refusal means changing its row
  // here.
  for (const auto &c : cases)
    EXPECT_EQ(page.error(c.op, c.args), c.text) << c.op << " " << c.args;

  // Nothing refused was acted on.
  EXPECT_EQ(page.value("store:keys", {{"rid", store}}), json::array());
  // Still the single item the menu was created with: the refused appends, inserts and removals
  // changed nothing.
  EXPECT_EQ(page.value("menu:items", {{"rid", menu}}).size(), 1u);
}

} // namespace
} // namespace shell::plugins
