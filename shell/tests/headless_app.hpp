#pragma once
// Builds an application on the headless backend for a test: temp home, a "main" window, grants
// for the two calling origins, a manual clock.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "shell/builder.hpp"
#include "shell/capabilities.hpp"
#include "shell/headless.hpp"
#include "shell/testing/grants.hpp"
#include "shell/testing/temp_dir.hpp"
#include "shell/window.hpp"

namespace shell::testing {

// The port the tests' loopback pages ("http://localhost:4711/") are served on.
inline constexpr std::uint16_t loopback_port = 4711;

inline Definition test_definition() {
  Definition def;
  def.product_name = "Sample";
  def.identifier = "org.example.sample";
  WindowConfig main;
  main.label = "main";
  main.title = "Sample";
  def.windows.push_back(main);
  def.security.loopback_origin = "http://localhost";
  def.grants = grants_for({"event:listen", "event:unlisten", "test:echo", "test:later",
                           "test:stream", "test:throws", "test:missing"});
  return def;
}

struct HeadlessApp {
  headless::HeadlessBackend *backend = nullptr;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<Application> application;

  App app() const { return application->handle(); }
  headless::HeadlessWebView &page(const std::string &label = "main") const {
    return *backend->webview(label);
  }
};

// Builds with `plugins` added by `configure` and runs the launch event.
template <class Configure>
HeadlessApp start(Definition def, Configure configure, bool launch = true) {
  fresh_home();
  auto backend = std::make_unique<headless::HeadlessBackend>();
  HeadlessApp out;
  out.backend = backend.get();
  Builder builder(std::move(backend));
  builder.clock(out.clock).worker_threads(2);
  configure(builder);
  auto built = builder.build(std::move(def));
  if (!built) {
    ADD_FAILURE() << built.error().message;
    return out;
  }
  out.application = std::move(built.value());
  out.app().set_loopback_port(loopback_port);
  if (launch)
    out.application->launch();
  return out;
}

} // namespace shell::testing
