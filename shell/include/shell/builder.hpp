#pragma once
// Assembling and starting an application.
//
// Build phase (Builder::build): per-user paths, backend start, default application menu, plugin
// inits in list order (the first failure stops the build and is returned).
// Run phase (Application::run): the event loop, whose first event is the launch event: the
// definition's windows marked `create` are created, each followed by the plugins' window-ready
// hooks in list order, then the setup step runs once. A failure during the launch event aborts
// the process (shell/failure.hpp).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/clock.hpp"
#include "shell/definition.hpp"
#include "shell/plugin.hpp"
#include "shell/result.hpp"

namespace shell {

using SetupStep = std::function<Result<void>(App &)>;

class Application;

class Builder {
public:
  explicit Builder(std::unique_ptr<Backend> backend);
  ~Builder();
  Builder(Builder &&) noexcept;
  Builder &operator=(Builder &&) noexcept;

  // Appends `plugin`; an entry of the same name is removed first.
  Builder &plugin(std::unique_ptr<Plugin> plugin);
  // Replaces the default setup step (which does nothing).
  Builder &setup(SetupStep step);
  // Timers' clock; the default is a SystemClock.
  Builder &clock(std::shared_ptr<Clock> clock);
  Builder &worker_threads(unsigned count);

  std::vector<std::string> plugin_names() const;

  // The build phase alone (tests drive the headless backend from here).
  Result<std::unique_ptr<Application>> build(Definition definition);
  // Builds and runs; at the end of the loop the process exits with the loop's code. Returns only
  // when the build fails.
  [[nodiscard]] Error run(Definition definition);

private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class Application {
public:
  ~Application();
  App handle() const;
  // The event loop with the launch event first; returns the exit code.
  int run();
  // The launch event on its own, for tests that pump the headless backend themselves.
  void launch();

private:
  friend class Builder;
  explicit Application(std::shared_ptr<detail::AppState> state);
  std::shared_ptr<detail::AppState> state_;
};

} // namespace shell
