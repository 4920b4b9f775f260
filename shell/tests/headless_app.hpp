#pragma once
// Builds an application on the headless backend for a test: temp home, a "main" window, grants
// for the two calling origins, a manual clock.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "shell/builder.hpp"
#include "shell/capabilities.hpp"
#include "shell/headless.hpp"
#include "shell/window.hpp"

namespace shell::testing {

// Removes the homes made by this process when it ends normally.
struct Homes {
  std::vector<std::filesystem::path> made;
  ~Homes() {
    std::error_code ignored;
    for (const auto &dir : made)
      std::filesystem::remove_all(dir, ignored);
  }
};

inline std::filesystem::path fresh_home() {
  static Homes homes;
  auto dir = std::filesystem::temp_directory_path() /
             ("shell-test-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  homes.made.push_back(dir);
  ::setenv("HOME", dir.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  return dir;
}

// Every listed operation granted to window "main" on both calling origins.
inline std::shared_ptr<Grants> grants_for(std::initializer_list<std::string> ops) {
  auto grants = std::make_shared<Grants>();
  for (const auto &op : ops) {
    for (CallingContext context :
         {CallingContext{EmbeddedContext{}}, CallingContext{RemoteContext{"http://localhost:*"}}})
      grants->grants[op].push_back(GrantEntry{context, {"main"}, {"main"}, std::nullopt});
  }
  return grants;
}

inline Definition test_definition() {
  Definition def;
  def.product_name = "Sample";
  def.identifier = "org.example.sample";
  WindowConfig main;
  main.label = "main";
  main.title = "Sample";
  def.windows.push_back(main);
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
  if (launch)
    out.application->launch();
  return out;
}

} // namespace shell::testing
