// Page calls: who may call, refusals, answers, events, channels, replaced pages.

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "headless_app.hpp"
#include "shell/app.hpp"
#include "shell/plugin.hpp"
#include "shell/plugins.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::start;
using testing::test_definition;

// Commands that show what the core handed them.
class TestService : public Plugin {
public:
  // The handlers capture this, so the service has to outlive them. The tests reach calls and
  // parked through the application's plugin lookup.
  TestService() : Plugin("test") {
    add_command("test:echo", [this](const Call &call, Responder r) {
      // Counts the calls that got as far as a handler, which lets a test show that a refused one
      // never ran.
      ++calls;
      r.ok({{"args", call.args},
            {"window", call.caller.page.window_label},
            {"webview", call.caller.page.webview_label},
            {"url", call.caller.page.url},
            {"embedded", call.caller.page.embedded},
            {"grants", call.grants.size()}});
    });
    // Keeps a copy of the responder and returns without answering; the test answers later, from
    // another thread or after the page has changed.
    add_command("test:later", [this](const Call &, Responder r) { parked.push_back(r); });
    add_command(
        "test:stream",
        [](const Call &call, Responder r) {
          // A missing onEvent becomes a null value, so it goes through the same check as an
          // unusable one.
          auto channel = call.channel(call.args.value("onEvent", json()));
          if (!channel)
            return r.err("no channel");
          // Both messages go out before the answer, so the test can wait for the reply and then
          // expect them to be there.
          channel->send({{"n", 1}});
          channel->send({{"n", 2}});
          r.ok(nullptr);
        },
        /*async=*/true);
    // The responder is never used here: the test expects the exception's own text as the refusal.
    add_command("test:throws",
                [](const Call &, Responder) { throw std::runtime_error("disk full"); });
    // Has a handler but no grant in test_definition(). test:missing is the reverse, granted but
    // without a handler, so the two refusals can be told apart.
    add_command("test:ungranted", [this](const Call &, Responder r) {
      ++calls;
      r.ok(nullptr);
    });
  }
  int calls = 0;
  std::vector<Responder> parked;
};

// Every case runs over both routes of a call: a post whose reply goes to the page's receiver, and
// a request whose response carries the reply (large bodies). Both must behave the same.
struct Ipc : ::testing::TestWithParam<bool> {
  // Members are initialised in this order, and both page and service are taken from app, so app
  // has to stay first.
  testing::HeadlessApp app = start(test_definition(), [](Builder &b) {
    b.plugin(plugins::make_core_plugin()).plugin(std::make_unique<TestService>());
  });
  headless::HeadlessWebView &page = app.page();
  std::shared_ptr<TestService> service = app.app().plugin<TestService>("test");

  void SetUp() override {
    // Set before the first call, so a test runs over a single route from start to end.
    page.by_request = GetParam();
    app.backend->pump(); // the start page commits
  }
  // Calls left unanswered must not leave a request hanging: each one ends as dropped.
  void expect_dropped(int count) const { EXPECT_EQ(page.dropped_requests, GetParam() ? count : 0); }

  void call(std::int64_t id, const std::string &op, json args = json::object(),
            bool top_frame = true) {
    // The frame flag travels beside the message and not in it, so the text has no say in which
    // frame it came from.
    page.post_message(json{{"id", id}, {"op", op}, {"args", args}}.dump(), top_frame);
  }
  // Returns the first reply with this id, or null. The pointer leads into page.delivered, so use
  // it before more is delivered or the list is cleared.
  const json *reply(std::int64_t id) const {
    for (const auto &m : page.delivered)
      if (m["kind"] == "reply" && m["id"] == id)
        return &m;
    return nullptr;
  }
};

TEST_P(Ipc, IdentityComesFromTheWebViewNotTheMessage) {
  // The window and url fields are claims made by the message. The checks below expect the web
  // view's own label and its committed address instead.
  page.post_message(R"({"id":1,"op":"test:echo","args":{"x":1},
                        "window":"other","url":"https://evil.example/"})");
  const json *r = reply(1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ((*r)["ok"], true);
  const json &v = (*r)["value"];
  EXPECT_EQ(v["args"], json({{"x", 1}}));
  EXPECT_EQ(v["window"], "main");
  EXPECT_EQ(v["webview"], "main");
  EXPECT_EQ(v["url"], "sample://localhost/index.html");
  EXPECT_EQ(v["embedded"], true);
  EXPECT_EQ(v["grants"], 1);

  // The web view stays the same while its page changes, so the next call has to be judged by the
  // new address. It is the loopback origin with the port that start() set.
  page.commit("http://localhost:4711/");
  call(2, "test:echo");
  ASSERT_NE(reply(2), nullptr);
  EXPECT_EQ((*reply(2))["value"]["embedded"], false);
  EXPECT_EQ((*reply(2))["value"]["url"], "http://localhost:4711/");
}

TEST_P(Ipc, CallersThatMayNotCallGetNothing) {
  // A frame inside the page (another origin's player), and top-level pages on any origin but the
  // exact two: other local services, the loopback port by another name, look-alikes.
  call(1, "test:echo", json::object(), /*top_frame=*/false);
  const std::vector<const char *> urls = {"https://www.example.com/",
                                          "http://localhost:4712/",
                                          "http://localhost:471/",
                                          "http://localhost:47110/",
                                          "http://localhost/",
                                          "http://localhost:/",
                                          "http://[::1]:4711/",
                                          "http://127.0.0.1:4711/",
                                          "https://localhost:4711/",
                                          "ws://localhost:4711/",
                                          "http://localhost.:4711/",
                                          "http://localhost.evil.com:4711/",
                                          "http://localhost.evil.com:80/",
                                          "http://localhost:80@evil.com/",
                                          "http://user@localhost:4711/",
                                          "sample://localhost:4711/",
                                          "sample://elsewhere/index.html",
                                          "samples://localhost/",
                                          "about:blank",
                                          "garbage"};
  for (const char *url : urls) {
    page.commit(url);
    call(2, "test:echo");
    // The list is not cleared between addresses, so this also shows that not even a refusal is
    // sent. For the same reason call id 2 can be used again and again.
    EXPECT_TRUE(page.delivered.empty()) << url;
  }
  EXPECT_EQ(service->calls, 0);
  // One drop for each address, plus one for the call from the inner frame.
  expect_dropped(static_cast<int>(urls.size()) + 1);
}

TEST_P(Ipc, RefusalsArePlainStrings) {
  struct Case {
    std::string text;
    std::string error; // empty: nothing at all is answered
  };
  // Whether an unreadable message is answered depends on a numeric id standing at the top level
  // before the fault. In the row with id 7 the array breaks off, but 7 was already read, so the
  // caller hears of it. Id 8 comes after the fault, 9 is nested inside args, and "10" is a string,
  // so those three get nothing.
  const std::vector<Case> cases = {
      {R"({"id":1,"op":"test:ungranted","args":{}})", "Command test:ungranted not allowed by ACL"},
      {R"({"id":2,"op":"test:missing","args":{}})", "unknown command test:missing"},
      {R"({"id":3,"args":{}})", "the call names no operation"},
      {R"({"id":4,"op":7})", "the call names no operation"},
      {R"({"id":5,"op":"test:throws"})", "disk full"},
      // Unreadable, but the call id before the fault can be read: the caller hears of it.
      {R"({"id":6,"op":"test:echo","args":{"text":"\ud800"}})", "the call could not be read"},
      {R"({"id":7,"op":"test:echo","args":[1,)", "the call could not be read"},
      {R"(not json)", ""},
      {R"([1,2])", ""},
      {R"({"op":"test:echo"})", ""},
      {R"({"args":"\ud800","id":8})", ""},
      {R"({"args":{"id":9},"op":)", ""},
      {R"({"id":"10","op":)", ""},
  };
  for (const auto &c : cases) {
    // Cleared for each row, so the size check below counts this row's answer alone.
    page.delivered.clear();
    page.post_message(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(page.delivered.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(page.delivered.size(), 1u) << c.text;
    EXPECT_EQ(page.delivered[0]["ok"], false) << c.text;
    EXPECT_EQ(page.delivered[0]["error"], c.error) << c.text;
  }
  // Ids 1, 6 and 7 name commands that count their calls, so zero shows that no refused message
  // reached a handler.
  EXPECT_EQ(service->calls, 0);
  // The six rows with an empty error are the ones left unanswered.
  expect_dropped(6);
}

TEST_P(Ipc, LateAnswersCountOnceAndAreDroppedWithTheirPage) {
  call(1, "test:later");
  call(2, "test:later");
  ASSERT_EQ(service->parked.size(), 2u);
  auto first = service->parked[0];
  // The first answer wins: err() after ok() must add nothing, which the size check below confirms.
  // join() makes sure both were given before the test looks.
  std::thread([first] {
    first.ok("from a worker");
    first.err("second answer");
  }).join();
  EXPECT_EQ(reply(1), nullptr); // delivered on the main thread
  app.backend->pump();
  ASSERT_NE(reply(1), nullptr);
  EXPECT_EQ((*reply(1))["value"], "from a worker");
  EXPECT_EQ(page.delivered.size(), 1u);

  page.commit("http://localhost:4711/"); // the page is replaced
  // This responder belongs to the page just replaced. Its answer must not reach the new page,
  // which numbers its own calls and could be waiting for an id 2 of its own.
  service->parked[1].ok(1);
  app.backend->pump();
  EXPECT_EQ(reply(2), nullptr);
  // Releases the test's copies before the count, in which the unanswered call 2 is the single
  // drop.
  service->parked.clear();
  expect_dropped(1);
}

TEST_P(Ipc, EventsReachListeningPagesUntilTheyStopOrThePageIsReplaced) {
  call(1, "event:listen", {{"event", "delete-playlist"}});
  call(2, "event:listen", {{"event", "delete-playlist"}});
  ASSERT_NE(reply(1), nullptr);
  ASSERT_NE(reply(2), nullptr);
  // These are copies, so the ids remain usable after later deliveries have changed the list.
  const auto first_id = (*reply(1))["value"];
  const auto second_id = (*reply(2))["value"];
  EXPECT_NE(first_id, second_id);

  // Collects again from everything delivered so far, so the counts below add up over the whole
  // test and never start afresh.
  auto events = [&] {
    std::vector<json> out;
    for (const auto &m : page.delivered)
      if (m["kind"] == "event")
        out.push_back(m);
    return out;
  };
  app.app().emit("delete-playlist", "PL1");
  app.app().emit("delete-channel", "UC1"); // nobody listens
  // join() fixes the order: PL2 is emitted after PL1 and before pump() runs, so the comparison
  // below can rely on it.
  std::thread([a = app.app()] { a.emit("delete-playlist", "PL2"); }).join();
  app.backend->pump();
  // The page registered twice, yet each emit arrives once: a page with several listeners is sent
  // one message.
  EXPECT_EQ(events(), (std::vector<json>{
                          {{"kind", "event"}, {"event", "delete-playlist"}, {"payload", "PL1"}},
                          {{"kind", "event"}, {"event", "delete-playlist"}, {"payload", "PL2"}},
                      }));

  call(3, "event:unlisten", {{"event", "delete-playlist"}, {"id", first_id}});
  EXPECT_TRUE(app.app().window("main")->emit("delete-playlist", "PL3")); // one listener is left
  // PL1, PL2 and PL3. There is no pump() before this check, so an emit from the main thread has to
  // be delivered at once.
  EXPECT_EQ(events().size(), 3u);
  call(4, "event:unlisten", {{"event", "delete-playlist"}, {"id", second_id}});
  app.app().emit("delete-playlist", "PL4");
  EXPECT_EQ(events().size(), 3u);

  call(5, "event:listen", {{"event", "delete-channel"}});
  page.commit("http://localhost:4711/");
  // The listener from call 5 went with its page, so the new page in the same web view receives
  // nothing and the count stays at 3.
  app.app().emit("delete-channel", "UC2");
  EXPECT_EQ(events().size(), 3u);

  call(6, "event:listen", {{"event", ""}});
  EXPECT_EQ((*reply(6))["ok"], false);
}

TEST_P(Ipc, ChannelsStreamToTheCallingPage) {
  // The page picks the channel's number, and each message comes back tagged with that same 9, so
  // the page can route it.
  call(1, "test:stream", {{"onEvent", {{"__channel", 9}}}});
  // This command is registered as async, so its reply may come after the call has returned;
  // pump_until keeps the backend running until then.
  ASSERT_TRUE(app.backend->pump_until([&] { return reply(1) != nullptr; }));
  std::vector<json> channel;
  for (const auto &m : page.delivered)
    if (m["kind"] == "channel")
      channel.push_back(m);
  EXPECT_EQ(channel, (std::vector<json>{
                         {{"kind", "channel"}, {"channel", 9}, {"message", {{"n", 1}}}},
                         {{"kind", "channel"}, {"channel", 9}, {"message", {{"n", 2}}}},
                     }));

  // The number has to be a JSON number: the string "9" is refused, not converted.
  call(2, "test:stream", {{"onEvent", {{"__channel", "9"}}}});
  ASSERT_TRUE(app.backend->pump_until([&] { return reply(2) != nullptr; }));
  EXPECT_EQ((*reply(2))["error"], "no channel");
}

TEST_P(Ipc, ResourcesAreDroppedWithTheirPage) {
  struct Tracked : Resource {
    explicit Tracked(bool &gone) : gone(gone) {}
    // Set in the destructor, so the test sees the object really destroyed and not merely missing
    // from the table. The flag must outlive the resource, which holds a reference to it.
    ~Tracked() override { gone = true; }
    bool &gone;
  };
  bool gone = false;
  auto wv = app.app().webview("main");
  // The temporary pointer is gone after this line, leaving the table as the only owner, so
  // dropping the entry destroys the object.
  const ResourceId rid = wv->resources().add(std::make_shared<Tracked>(gone));
  EXPECT_NE(wv->resources().get<Tracked>(rid), nullptr);
  page.commit("http://localhost:4711/");
  EXPECT_TRUE(gone);
  EXPECT_EQ(wv->resources().get<Tracked>(rid), nullptr);
}

// false runs each test over the post route and true over the request route; SetUp() and
// expect_dropped() read the value.
INSTANTIATE_TEST_SUITE_P(Routes, Ipc, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "ByRequest" : "ByPost";
                         });

} // namespace
} // namespace shell

namespace shell {
namespace {

// Two windows, each with a page that may listen, emit and close its resources.
Definition two_window_definition() {
  auto def = testing::test_definition();
  WindowConfig other;
  other.label = "other";
  def.windows.push_back(other);
  // Replaces the grants from test_definition() altogether: just these four operations, for
  // embedded pages, in either window.
  auto grants = std::make_shared<Grants>();
  for (const char *op : {"event:listen", "event:emit", "event:emit-to", "resources:close"})
    grants->grants[op].push_back(
        GrantEntry{EmbeddedContext{}, {"main", "other"}, {"main", "other"}, std::nullopt});
  def.grants = grants;
  return def;
}

struct PageEvents : ::testing::Test {
  testing::HeadlessApp app =
      start(two_window_definition(), [](Builder &b) { b.plugin(plugins::make_core_plugin()); });
  // Lets both start pages commit before a test makes its first call.
  void SetUp() override { app.backend->pump(); }

  json call(const std::string &label, const std::string &op, json args) {
    // Static, so ids keep rising across tests and windows and a lookup cannot find the reply to an
    // earlier call.
    static std::int64_t next = 1;
    const auto id = next++;
    auto &page = app.page(label);
    // Nothing is pumped after this, so the answer must be there when post_message returns; a
    // command that answered later would be reported as giving no answer.
    page.post_message(json{{"id", id}, {"op", op}, {"args", args}}.dump());
    for (const auto &m : page.delivered)
      if (m["kind"] == "reply" && m["id"] == id)
        return m;
    ADD_FAILURE() << "no answer to " << op;
    return {};
  }
  std::vector<json> events(const std::string &label) {
    std::vector<json> out;
    for (const auto &m : app.page(label).delivered)
      if (m["kind"] == "event")
        out.push_back(m["payload"]);
    return out;
  }
};

TEST_F(PageEvents, EmitReachesEveryListenerAndEmitToOnlyItsTarget) {
  for (const char *label : {"main", "other"})
    ASSERT_EQ(call(label, "event:listen", {{"event", "saved"}})["ok"], true);

  EXPECT_EQ(call("main", "event:emit", {{"event", "saved"}, {"payload", 1}})["ok"], true);
  EXPECT_EQ(call("main", "event:emit-to",
                 {{"target", "other"}, {"event", "saved"}, {"payload", 2}})["ok"],
            true);
  // A target that matches no window is not an error: the call succeeds and nobody receives
  // anything.
  EXPECT_EQ(call("other", "event:emit-to", {{"target", "nobody"}, {"event", "saved"}})["ok"], true);
  // An emit also reaches the page that made it, so main holds its own 1. The 2 was addressed to
  // other and must not appear here.
  EXPECT_EQ(events("main"), std::vector<json>{1});
  EXPECT_EQ(events("other"), (std::vector<json>{1, 2}));

  // An empty name, a missing name, and arguments that are an array instead of an object are all
  // refused with an answer.
  for (const auto &args : {json{{"event", ""}}, json{{"payload", 3}}, json::array()})
    EXPECT_EQ(call("main", "event:emit", args)["ok"], false) << args;
  EXPECT_EQ(call("main", "event:emit-to", {{"event", "saved"}})["ok"], false);
}

TEST_F(PageEvents, ClosingAResourceDropsItFromTheCallersTableOnly) {
  struct Kept : Resource {};
  auto main = app.app().webview("main");
  auto other = app.app().webview("other");
  const auto mine = main->resources().add(std::make_shared<Kept>());
  // Moves the other table one entry ahead, so that the next id added there differs from mine.
  other->resources().add(std::make_shared<Kept>());
  const auto theirs = other->resources().add(std::make_shared<Kept>()); // an id main never had

  EXPECT_EQ(call("main", "resources:close", {{"rid", mine}})["ok"], true);
  EXPECT_EQ(main->resources().get<Kept>(mine), nullptr);

  // Closing the same id twice is refused the second time, so a page learns that the resource was
  // already gone.
  const auto again = call("main", "resources:close", {{"rid", mine}});
  EXPECT_EQ(again["ok"], false);
  EXPECT_TRUE(again["error"].is_string());
  EXPECT_EQ(call("main", "resources:close", {{"rid", theirs}})["ok"], false);
  // The id was looked up in the caller's own table alone, so the refused close leaves the other
  // page's resource in place.
  EXPECT_NE(other->resources().get<Kept>(theirs), nullptr);
  EXPECT_EQ(call("main", "resources:close", {{"rid", "1"}})["ok"], false);
}

} // namespace
} // namespace shell
