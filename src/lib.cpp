/*
 * Runs the program's start-up in a fixed order around one loopback port. The port is probed first,
 * because both the loopback server plugin and the setup step depend on it: the plugin takes over
 * the held sockets, and the setup step sends the page to the same number. The definition is then
 * built on a separate thread and handed to the builder, which runs the application. Start-up
 * failures travel as shell::Failure up to enter(), which turns them into an exit code, except for
 * a failed definition, which ends the process directly.
 */
#include "lib.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <source_location>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app-definition/definition.hpp"
#include "localhost/navigation.hpp"
#include "localhost/plugin.hpp"
#include "menu.hpp"
#include "shell/app.hpp"
#include "shell/failure.hpp"
#include "shell/plugin.hpp"
#include "shell/plugins.hpp"
#include "shell/window.hpp"
#include "traffic_light_positioner/plugin.hpp"
#include "update.hpp"
#include "updater/plugin.hpp"
#include "window_state/plugin.hpp"

namespace pelmora_lib {

// Asking for port 0 lets the kernel choose. If nothing can be held, the default PortProbe carries
// the fallback port and no socket.
PortProbe probe_port() {
  auto held = pelmora::localhost::hold_loopback_port(0);
  auto *port = std::get_if<pelmora::localhost::LoopbackPort>(&held);
  if (!port)
    return {};
  // An IPv4 address structure is enough, because the serving socket is the one bound to 127.0.0.1.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(port->serving.fd(), reinterpret_cast<sockaddr *>(&bound), &len) != 0) {
    // Copied at once, because later calls may overwrite errno.
    const int error = errno;
    shell::fail("unable to read the local address of the loopback probe", std::strerror(error));
  }
  return PortProbe{std::move(*port), ntohs(bound.sin_port)};
}

void register_plugins(shell::Builder &builder, PortProbe probe) {
  // Exactly one form of the plugin is added: one that owns the held sockets, or one that has only
  // the port number.
  if (probe.held)
    builder.plugin(std::make_unique<pelmora::localhost::Plugin>(std::move(*probe.held)));
  else
    builder.plugin(std::make_unique<pelmora::localhost::Plugin>(probe.port));
  builder.plugin(shell::plugins::make_fs_plugin());
  builder.plugin(shell::plugins::make_http_plugin());
  builder.plugin(shell::plugins::make_launcher_plugin());
  builder.plugin(shell::plugins::make_store_plugin());
  builder.plugin(shell::plugins::make_opener_plugin());
  builder.plugin(shell::plugins::make_dialog_plugin());
  builder.plugin(shell::plugins::make_process_plugin());
  // Places the macOS window buttons; on any other window there is nothing to place.
  builder.plugin(pelmora::traffic_light_positioner::init());
  builder.plugin(std::make_unique<pelmora::window_state::Plugin>());
}

shell::SetupStep make_setup(std::uint16_t port) {
  // The port is captured by value, since the step runs after make_setup() has returned.
  return [port](shell::App &app) -> shell::Result<void> {
    auto webview = app.webview("main");
    auto &main = shell::expect_present(webview.get());
    // The page moves to the loopback origin without a history entry of its own.
    if (auto accepted = main.eval(pelmora::localhost::navigation_script(port)); !accepted)
      return accepted.error();
    // The page's update calls and the start-up update go through this plugin. Without it the
    // application runs on; the task then fails at its first step.
    (void)app.register_plugin(std::make_unique<pelmora::updater::UpdaterPlugin>());
    // Only after the registration has returned, so that the task finds the updater's state.
    start_update_task(app);
    // The menu's result becomes the result of the whole step, so an error there fails the setup
    // just as a rejected navigation does.
    return menu::setup_macos_menu(app);
  };
}

namespace {

constexpr std::size_t definition_stack = 8 * 1024 * 1024;

// Lives on the stack of the thread that waits. The worker writes result and the waiting thread
// reads it only after the join, so no lock is needed. An empty result means that build failed.
struct DefinitionJob {
  std::function<shell::Definition()> build;
  std::optional<shell::Definition> result;
};

void *build_definition(void *arg) {
  auto &job = *static_cast<DefinitionJob *>(arg);
  shell::set_current_thread_name("app-definition");
  try {
    job.result = job.build();
  } catch (const shell::Failure &) {
    // Reported by the failing step itself.
  }
  return nullptr;
}

} // namespace

shell::Definition build_definition_on_thread(std::function<shell::Definition()> build) {
  DefinitionJob job{std::move(build), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The pthread calls return their error code instead of setting errno, so rc is what goes to
  // strerror below. Creation is skipped if the stack size was refused.
  int rc = pthread_attr_setstacksize(&attr, definition_stack);
  pthread_t thread;
  if (rc == 0)
    rc = pthread_create(&thread, &attr, build_definition, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    shell::fail("unable to create thread with 8MiB stack", std::strerror(rc));
  // The join must come before job is read or goes out of scope, because the thread works on it
  // through a pointer.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fputs("failed to create the application definition for the shell\n", stderr);
    // _Exit runs no exit handlers and need not flush streams, so buffered output is written out
    // first.
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

int enter(const std::function<void()> &program) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    program();
  } catch (const shell::Failure &) {
    return 101;
  }
  return 0;
}

void run(std::unique_ptr<shell::Backend> backend, std::function<shell::Definition()> build) {
  PortProbe probe = probe_port();
  // Read before probe is moved into register_plugins(), and used afterwards for the setup step.
  const std::uint16_t port = probe.port;
  shell::Builder builder(std::move(backend));
  // The shell's own services for the page come before the application's plugins.
  builder.plugin(shell::plugins::make_core_plugin());
  builder.plugin(shell::plugins::make_window_plugin());
  builder.plugin(shell::plugins::make_menu_plugin());
  builder.plugin(shell::plugins::make_app_plugin());
  builder.plugin(shell::plugins::make_path_plugin());
  builder.plugin(shell::plugins::make_webview_plugin());
  register_plugins(builder, std::move(probe));
  builder.setup(make_setup(port));
  shell::Definition definition = build_definition_on_thread(std::move(build));
  const shell::Error error = builder.run(std::move(definition));
  // builder.run() comes back only with an error, so reaching this line is itself a failure.
  shell::fail("error while running the shell application", error.message);
}

void run(std::unique_ptr<shell::Backend> backend) {
  run(std::move(backend), [] { return pelmora::app_definition::build(); });
}

} // namespace pelmora_lib
