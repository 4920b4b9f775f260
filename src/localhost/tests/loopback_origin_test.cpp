// The loopback origin end to end on the headless backend: the localhost plugin serves Pelmora's
// real embedded files, and page calls from that origin pass or fail by Pelmora's real grants.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <httplib.h>

#include <gtest/gtest.h>

#include "app-definition/definition.hpp"
#include "listener.hpp"
#include "plugin.hpp"
#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/headless.hpp"
#include "shell/plugin.hpp"
#include "shell/testing/temp_dir.hpp"

namespace pelmora::localhost {
namespace {

using nlohmann::json;

// Stands in for real services under the operation names the grants know, counting what reaches it.
class Recorder : public shell::Plugin {
public:
  Recorder() : shell::Plugin("recorder") {
    for (const char *op : {"store:get", "window:set-title", "window-state:save", "fs:write-file"})
      add_command(op, [this](const shell::Call &call, shell::Responder r) {
        seen.push_back(call.op);
        r.ok(call.grants.size());
      });
  }
  std::vector<std::string> seen;
};

struct Started {
  shell::headless::HeadlessBackend *backend = nullptr;
  std::unique_ptr<shell::Application> application;
};

Started start(std::unique_ptr<Plugin> server) {
  shell::testing::fresh_home();
  auto backend = std::make_unique<shell::headless::HeadlessBackend>();
  Started out;
  out.backend = backend.get();
  shell::Builder builder(std::move(backend));
  builder.plugin(std::move(server)).plugin(std::make_unique<Recorder>()).worker_threads(1);
  auto built = builder.build(app_definition::build());
  if (!built) {
    ADD_FAILURE() << built.error().message;
    return out;
  }
  out.application = std::move(built.value());
  out.application->launch();
  out.backend->pump();
  return out;
}

TEST(LoopbackOrigin, ServesThePageAndAdmitsItsCallsByTheGrants) {
  auto bound = hold_loopback_port(0);
  ASSERT_TRUE(std::holds_alternative<LoopbackPort>(bound));
  const std::uint16_t port = std::get<LoopbackPort>(bound).port();
  auto app = start(std::make_unique<Plugin>(std::move(std::get<LoopbackPort>(bound))));
  ASSERT_TRUE(app.application);
  auto handle = app.application->handle();
  EXPECT_EQ(handle.plugin<Plugin>("localhost")->port(), port);
  // No other program can answer for http://localhost:<port>, whichever address it resolves to.
  for (const char *address : {"127.0.0.1", "::1", "::", "0.0.0.0"})
    EXPECT_TRUE(std::holds_alternative<std::string>(listen_on(address, port))) << address;

  httplib::Client client("127.0.0.1", port);
  auto root = client.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/html");
  EXPECT_TRUE(root->has_header("Content-Security-Policy"));
  EXPECT_NE(root->body.find("<html"), std::string::npos);

  auto &page = *app.backend->webview("main");
  auto recorder = handle.plugin<Recorder>("recorder");
  auto call = [&](int id, const char *op) -> json {
    page.delivered.clear();
    page.post_message(json{{"id", id}, {"op", op}, {"args", json::object()}}.dump());
    app.backend->pump_until([&] { return !page.delivered.empty(); });
    return page.delivered.empty() ? json() : page.delivered.front();
  };

  // From the embedded start page, then from the loopback page.
  EXPECT_EQ(call(1, "window-state:save")["ok"], true);
  page.commit("http://localhost:" + std::to_string(port) + "/");
  struct Case {
    const char *op;
    bool allowed;
  };
  const Case cases[] = {{"store:get", true},
                        {"window-state:save", false},
                        {"window:set-title", false},
                        {"fs:write-file", false}};
  for (const auto &c : cases) {
    auto reply = call(2, c.op);
    EXPECT_EQ(reply["ok"], c.allowed) << c.op;
    if (!c.allowed) {
      EXPECT_EQ(reply["error"], std::string("Command ") + c.op + " not allowed by ACL");
    }
  }
  EXPECT_EQ(recorder->seen, (std::vector<std::string>{"window-state:save", "store:get"}));

  // The same page by number, and pages of other local services, are not the loopback origin: no
  // call reaches any service.
  for (const std::string &url : {"http://127.0.0.1:" + std::to_string(port) + "/",
                                 "http://[::1]:" + std::to_string(port) + "/",
                                 "http://localhost:" + std::to_string(port + 1) + "/",
                                 "http://localhost:" + std::to_string(port - 1) + "/"}) {
    page.commit(url);
    page.delivered.clear();
    page.post_message(R"({"id":3,"op":"store:get","args":{}})");
    app.backend->pump();
    EXPECT_TRUE(page.delivered.empty()) << url;
  }
  EXPECT_EQ(recorder->seen.size(), 2u);

  // Exit frees the port at once, even while a client keeps an idle connection open.
  httplib::Client idle("127.0.0.1", port);
  idle.set_keep_alive(true);
  ASSERT_TRUE(idle.Get("/"));
  const auto before = std::chrono::steady_clock::now();
  handle.exit(0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  EXPECT_TRUE(std::holds_alternative<LoopbackPort>(hold_loopback_port(port)));
}

TEST(LoopbackOrigin, PortTakenOnEitherAddressReportsAndTheAppRunsOnWithoutIt) {
  for (const char *address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    auto holder = listen_on(address, 0);
    ASSERT_TRUE(std::holds_alternative<Listener>(holder));
    const std::uint16_t port = std::get<Listener>(holder).port();

    ::testing::internal::CaptureStderr();
    auto app = start(std::make_unique<Plugin>(port));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(app.application);
    EXPECT_NE(err.find("Unable to spawn server"), std::string::npos) << err;
    EXPECT_NE(err.find("Address already in use"), std::string::npos) << err;
    EXPECT_FALSE(app.application->handle().plugin<Plugin>("localhost")->port());
    EXPECT_TRUE(app.backend->window("main"));

    // Whatever answers there is not us: a page from there is not trusted with any call.
    auto &page = *app.backend->webview("main");
    page.commit("http://localhost:" + std::to_string(port) + "/");
    page.delivered.clear();
    page.post_message(R"({"id":1,"op":"store:get","args":{}})");
    app.backend->pump();
    EXPECT_TRUE(page.delivered.empty());
  }
}

} // namespace
} // namespace pelmora::localhost
