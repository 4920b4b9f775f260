/*
 * Gathers the parts of an application, builds the shared AppState from them and drives it from
 * launch to exit. Builder only stores parts; build moves them into the state, starts the backend
 * first and then the plugins in their order. Application::run hands launch to the backend's loop,
 * which creates the windows and runs the setup step. While the loop runs, the backend reports
 * page, window and menu events to AppState, and closing the last window leads to exit. The exit
 * hooks run once per state, whichever path reaches them first.
 */
#include "shell/builder.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "app_state.hpp"
#include "shell/failure.hpp"
#include "shell/window.hpp"

namespace shell {

// Unset parts have a meaning: the default setup step does nothing and succeeds, a null clock
// becomes a SystemClock, and 0 workers lets build pick the number.
struct Builder::Parts {
  std::unique_ptr<Backend> backend;
  std::vector<std::shared_ptr<Plugin>> plugins;
  SetupStep setup = [](App &) -> Result<void> { return {}; };
  std::shared_ptr<Clock> clock;
  unsigned workers = 0;
};

Builder::Builder(std::unique_ptr<Backend> backend) : parts_(std::make_unique<Parts>()) {
  parts_->backend = std::move(backend);
}
// Defaulted here and not in the header because destroying or moving parts_ needs the complete
// Parts type.
Builder::~Builder() = default;
Builder::Builder(Builder &&) noexcept = default;
Builder &Builder::operator=(Builder &&) noexcept = default;

Builder &Builder::plugin(std::unique_ptr<Plugin> plugin) {
  std::shared_ptr<Plugin> owned = std::move(plugin);
  // A later plugin replaces an earlier one of the same name and goes to the end, so adding a, b, a
  // leaves b, a as the start order.
  std::erase_if(parts_->plugins, [&](const auto &p) { return p->name() == owned->name(); });
  parts_->plugins.push_back(std::move(owned));
  return *this;
}

Builder &Builder::setup(SetupStep step) {
  parts_->setup = std::move(step);
  return *this;
}

Builder &Builder::clock(std::shared_ptr<Clock> clock) {
  parts_->clock = std::move(clock);
  return *this;
}

Builder &Builder::worker_threads(unsigned count) {
  parts_->workers = count;
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> names;
  for (const auto &p : parts_->plugins)
    names.push_back(p->name());
  return names;
}

// Moves the backend and the setup step out of the builder, so one Builder serves one successful
// build; a second one would stop at "no backend".
Result<std::unique_ptr<Application>> Builder::build(Definition definition) {
  auto paths = resolve_paths(definition.identifier);
  if (!paths)
    return paths.error();

  // Has to be owned by a shared_ptr: handle() calls shared_from_this.
  auto state = std::make_shared<detail::AppState>();
  state->scheme = embedded_scheme(definition);
  if (auto configured =
          state->own_origins.configure(state->scheme, definition.security.loopback_origin);
      !configured)
    return configured.error();
  // Moved only now, since the scheme and the loopback origin above are read from the definition.
  state->definition = std::move(definition);
  state->paths = std::move(paths.value());
  state->executable = running_executable();
  state->backend = std::move(parts_->backend);
  state->clock = parts_->clock ? parts_->clock : std::make_shared<SystemClock>();
  state->setup = std::move(parts_->setup);
  // An explicit count is taken as it is, even 1. With 0, eight hardware threads give 8 workers,
  // and an unknown number, reported as 0, gives 2.
  const unsigned workers =
      parts_->workers ? parts_->workers : std::max(2u, std::thread::hardware_concurrency());
  state->workers = std::make_unique<detail::WorkerPool>(workers);

  if (!state->backend)
    return Error{"no backend"};
  // Comes before the plugins, whose init gets an App that posts work through this backend.
  if (auto started = state->backend->init(*state, state->definition, state->scheme); !started)
    return started.error();
  state->menu = default_app_menu(state->definition.product_name);
  state->backend->set_app_menu(state->menu);

  App app(state);
  for (auto &plugin : parts_->plugins) {
    const auto &settings = state->definition.plugins;
    auto entry = settings.find(plugin->name());
    // A plugin without an entry in the definition gets JSON null as its settings.
    const nlohmann::json plugin_settings =
        entry == settings.end() ? nlohmann::json() : entry->second;
    if (auto started = plugin->init(app, plugin_settings); !started)
      return Error{"plugin " + plugin->name() + " failed to start: " + started.error().message};
    // The lock covers only the insertion, not init. A plugin is stored after its init succeeded,
    // so during init it can find those started before it, but not itself.
    std::lock_guard lock(state->plugins_mutex);
    state->plugins.push_back(plugin);
  }
  parts_->plugins.clear();
  return std::unique_ptr<Application>(new Application(std::move(state)));
}

// Returns only when build failed; otherwise the process ends here with the loop's exit code. _Exit
// runs no destructors and need not flush stdio, hence the flush before it.
Error Builder::run(Definition definition) {
  auto built = build(std::move(definition));
  if (!built)
    return built.error();
  const int code = built.value()->run();
  // Exit hooks have run; workers may be blocked in I/O, so nothing further is torn down.
  std::fflush(nullptr);
  std::_Exit(code);
}

Application::Application(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

Application::~Application() {
  if (!state_)
    return;
  // Windows first (they refer to the backend), then the workers, then the backend.
  state_->windows.clear();
  state_->workers.reset();
}

App Application::handle() const { return App(state_); }

int Application::run() {
  const int code = state_->backend->run_loop([this] { launch(); });
  // App::exit has already run the hooks when it ended the loop; this call covers a loop that ended
  // another way, and the once flag makes it harmless otherwise.
  state_->run_exit_hooks();
  return code;
}

namespace {
// Event handlers called from the event loop cannot pass failures on: a failure in one ends the
// process by abort after its report.
template <class F> void cannot_pass_failures_on(std::string_view what, F &&handler) {
  try {
    handler();
  } catch (const Failure &) {
    abort_after_failure();
  } catch (const std::exception &e) {
    report_failure(what, e.what(), std::source_location::current());
    abort_after_failure();
  }
}
} // namespace

void Application::launch() {
  cannot_pass_failures_on("the launch event failed", [this] { state_->launch(); });
}

namespace detail {

// Returns a copy, so callers can run plugin code without holding the lock and a plugin registered
// meanwhile does not disturb their loop.
std::vector<std::shared_ptr<Plugin>> AppState::plugin_list() const {
  std::lock_guard lock(plugins_mutex);
  return plugins;
}

void AppState::run_exit_hooks() {
  std::call_once(exit_hooks_once, [this] {
    App app = handle();
    for (auto &plugin : plugin_list())
      plugin->on_exit(app);
  });
}

std::shared_ptr<Window> AppState::create_window(const WindowConfig &config) {
  // Window and web view hold the state weakly: the state owns the windows, and a strong reference
  // back would keep all of them alive for good.
  auto window = std::make_shared<Window>(config.label, weak_from_this());
  auto webview = std::make_shared<WebView>(config.label, weak_from_this(), window.get());

  WebViewSetup setup;
  setup.embedded_scheme = scheme;
  // Text with "://" is taken as a full URL. Anything else is a path in the embedded scheme:
  // "/a.html" and "a.html" give the same URL, and an empty text gives the root.
  if (config.url.find("://") != std::string::npos) {
    setup.url = config.url;
  } else {
    std::string_view path = config.url;
    while (path.starts_with('/'))
      path.remove_prefix(1);
    setup.url = scheme + "://localhost/" + std::string(path);
  }
  for (const auto &plugin : plugin_list())
    for (auto &script : plugin->page_scripts())
      setup.page_scripts.push_back(std::move(script));

  auto created = backend->create_window(config, setup, *window, *webview);
  if (!created)
    fail("unable to create the window " + config.label, created.error().message);
  window->attach(std::move(created.value()), webview);
  windows[config.label] = window;
  return window;
}

void AppState::launch() {
  if (launched)
    return;
  // Set before any work, so a repeated or nested launch returns at once.
  launched = true;
  for (const auto &config : definition.windows) {
    if (!config.create)
      continue;
    auto window = create_window(config);
    // Plugins get the window before it is revealed, so what they do to it comes ahead of its first
    // showing.
    for (auto &plugin : plugin_list())
      plugin->window_ready(*window);
    if (auto *shown = window->backend())
      shown->reveal();
  }
  App app = handle();
  // Taken out of the state so that the step and whatever it captured are released when launch
  // returns. It runs after the configured windows exist.
  auto step = std::move(setup);
  setup = nullptr;
  if (!step)
    return;
  if (auto done = step(app); !done)
    fail("Failed to setup app: error encountered during setup hook: " + done.error().message);
}

void AppState::page_committed(WebView &webview, std::string url) {
  // The first page of a web view has no predecessor to drop; each later commit drops the old page
  // before the new URL is recorded.
  if (webview.committed())
    drop_page(webview);
  webview.page_committed(std::move(url));
}

void AppState::window_event(Window &window, const WindowEvent &event) {
  cannot_pass_failures_on("a window event handler failed", [&] { window.window_event(event); });
  if (event.kind != WindowEvent::Kind::destroyed)
    return;
  // Keep the window alive until this call returns; the backend still holds a reference to it.
  auto it = windows.find(window.label());
  // A window that is no longer in the map, as after a second destroyed event, needs no further
  // work.
  if (it == windows.end())
    return;
  auto keep = it->second;
  if (auto wv = keep->webview())
    drop_page(*wv);
  windows.erase(it);
  // Closing the last window ends the application.
  if (windows.empty())
    handle().exit(0);
  // The empty function carries a reference into the backend's queue, so the Window outlives the
  // backend code that raised this event.
  backend->post([keep] {});
}

void AppState::menu_event(const MenuEvent &event) {
  cannot_pass_failures_on("a menu event handler failed",
                          [&] { handle().dispatch_menu_event(event); });
}

} // namespace detail

} // namespace shell
