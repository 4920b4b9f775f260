// Start-up: the port probe, the plugin list, the definition thread, the setup step, and how the
// process ends on each start-up failure (each run in a child process).

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "lib.hpp"
#include "shell/app.hpp"
#include "shell/failure.hpp"
#include "shell/headless.hpp"
#include "shell/testing/temp_dir.hpp"
#include "shell/window.hpp"

namespace {

using shell::headless::HeadlessBackend;

using shell::testing::fresh_home;

shell::Definition small_definition(bool with_main = true) {
  shell::Definition def;
  def.product_name = "Pelmora";
  def.identifier = "com.example.pelmora";
  if (with_main) {
    shell::WindowConfig main;
    main.label = "main";
    def.windows.push_back(main);
  }
  return def;
}

// Whether another program could listen on the loopback address of `family` at `port`, asking
// for address reuse as a squatter would.
bool could_listen(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int rc;
  if (family == AF_INET6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  }
  const bool listening = rc == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return listening;
}

TEST(PortProbe, KeepsTheLoopbackPortOnBothAddresses) {
  auto probe = pelmora_lib::probe_port();
  ASSERT_TRUE(probe.held);
  const int fd = probe.held->serving.fd();
  EXPECT_NE(probe.port, 0);
  EXPECT_NE(probe.port, pelmora_lib::fallback_port);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC); // not inherited across a restart
  EXPECT_TRUE(::fcntl(probe.held->held.fd(), F_GETFD) & FD_CLOEXEC);

  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len), 0);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(bound.sin_port), probe.port);

  // Still ours: a client already reaches it, and nobody else can listen there, by either name.
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&bound), sizeof bound), 0);
  ::close(client);
  EXPECT_FALSE(could_listen(AF_INET, probe.port));
  EXPECT_FALSE(could_listen(AF_INET6, probe.port));
}

TEST(PortProbe, FallsBackTo2572QuietlyWhenNoSocketCanBeHad) {
  EXPECT_EXIT(
      {
        rlimit none = {};
        ::setrlimit(RLIMIT_NOFILE, &none);
        const auto probe = pelmora_lib::probe_port();
        std::_Exit(!probe.held && probe.port == 2572 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "^$");
}

TEST(Plugins, TheTenRegistrationsInOrder) {
  for (int fd : {-1, 0}) {
    shell::Builder builder(std::make_unique<HeadlessBackend>());
    pelmora_lib::PortProbe probe;
    if (fd == 0)
      probe = pelmora_lib::probe_port();
    pelmora_lib::register_plugins(builder, std::move(probe));
    EXPECT_EQ(
        builder.plugin_names(),
        (std::vector<std::string>{"localhost", "fs", "http", "shell", "store", "opener", "dialog",
                                  "process", "traffic_light_positioner", "window-state"}));
  }
}

TEST(Setup, NavigatesTheMainWebViewOnceItsStartPageCommits) {
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {2572, "window.location.replace('http://localhost:2572')"},
      {65535, "window.location.replace('http://localhost:65535')"},
      {7, "window.location.replace('http://localhost:7')"},
  };
  for (const auto &[port, script] : cases) {
    fresh_home();
    auto backend = std::make_unique<HeadlessBackend>();
    auto *headless = backend.get();
    shell::Builder builder(std::move(backend));
    builder.setup(pelmora_lib::make_setup(port));
    auto app = builder.build(small_definition());
    ASSERT_TRUE(app) << app.error().message;
    (*app)->launch();
    auto *page = headless->webview("main");
    EXPECT_TRUE(page->evaluated.empty()); // held until the start page commits
    headless->pump();
    EXPECT_EQ(page->evaluated, (std::vector<std::string>{script}));
  }
}

TEST(Setup, NoMainWindowAbortsWithTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        fresh_home();
        shell::Builder builder(std::make_unique<HeadlessBackend>());
        builder.setup(pelmora_lib::make_setup(2572));
        auto app = builder.build(small_definition(false));
        (*app)->launch();
      },
      ::testing::KilledBySignal(SIGABRT),
      "^thread 'main' failed at src/lib:[0-9]+:[0-9]+:\na required value was missing\n"
      "thread 'main' failed at [^\n]+\n"
      "a failure reached a function that cannot pass failures on\nthe process aborts\n$");
}

TEST(DefinitionThread, RunsOnANamed8MiBStack) {
  std::size_t stack = 0;
  std::string name;
  auto def = pelmora_lib::build_definition_on_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    name = shell::current_thread_name();
    return small_definition();
  });
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(name, "app-definition");
  EXPECT_EQ(def.identifier, "com.example.pelmora");
}

TEST(StartupFailures, DefinitionFailureReportsTwiceAndExits101) {
  EXPECT_EXIT(pelmora_lib::build_definition_on_thread([]() -> shell::Definition {
                shell::fail("a compiled-in value did not convert", "unexpected character");
              }),
              ::testing::ExitedWithCode(101),
              "^thread 'app-definition' failed at src/tests/startup_test:[0-9]+:[0-9]+:\n"
              "a compiled-in value did not convert: unexpected character\n"
              "failed to create the application definition for the shell\n$");
}

TEST(StartupFailures, FailedBuildReportsAtRunAndExits101) {
  EXPECT_EXIT(
      {
        fresh_home();
        auto backend = std::make_unique<HeadlessBackend>();
        backend->fail_init = "no display";
        std::exit(pelmora_lib::enter([&] { pelmora_lib::run(std::move(backend)); }));
      },
      ::testing::ExitedWithCode(101),
      "^thread 'main' failed at src/lib:[0-9]+:[0-9]+:\n"
      "error while running the shell application: no display\n$");
}

TEST(StartupFailures, BrokenPipesFailTheWriteInsteadOfTheProcess) {
  EXPECT_EXIT(
      {
        const int code = pelmora_lib::enter([] {
          int pair[2];
          ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
          ::close(pair[1]);
          if (::write(pair[0], "x", 1) != -1 || errno != EPIPE)
            std::_Exit(1);
        });
        std::_Exit(code == 0 ? 9 : 2);
      },
      ::testing::ExitedWithCode(9), "");
}

// The whole road with the real definition: the page is sent to the port our server holds, and
// the server answers there with the front end. Closing the window ends the process with 0.
TEST(Run, ServesTheFrontEndWhereSetupNavigates) {
  EXPECT_EXIT(
      {
        fresh_home();
        auto backend = std::make_unique<HeadlessBackend>();
        auto *headless = backend.get();
        std::thread([headless] {
          for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            headless->post([headless] {
              auto *page = headless->webview("main");
              if (!page || page->evaluated.empty())
                return;
              const std::string &script = page->evaluated.front();
              const auto colon = script.rfind(':');
              const int port = std::stoi(script.substr(colon + 1));
              httplib::Client client("127.0.0.1", port);
              auto res = client.Get("/");
              std::fprintf(stderr, "navigated by %s; status %d; csp %s\n", script.c_str(),
                           res ? res->status : -1,
                           res && res->has_header("Content-Security-Policy") ? "yes" : "no");
              headless->window("main")->close();
            });
          }
        }).detach();
        std::exit(pelmora_lib::enter([&] { pelmora_lib::run(std::move(backend)); }));
      },
      ::testing::ExitedWithCode(0),
      "navigated by window.location.replace\\('http://localhost:[0-9]+'\\); status 200; csp yes");
}

} // namespace
