#pragma once
// The running application, as a copyable handle that any thread may hold.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/clock.hpp"
#include "shell/definition.hpp"
#include "shell/menu.hpp"
#include "shell/origins.hpp"
#include "shell/result.hpp"

namespace shell {

class Backend;
class Plugin;
class Window;
class WebView;
namespace detail {
struct AppState;
}

// Per-user directories named after the application identifier.
struct Paths {
  std::filesystem::path config; // $XDG_CONFIG_HOME/<id>, else ~/.config/<id>
  std::filesystem::path data;   // $XDG_DATA_HOME/<id>, else ~/.local/share/<id>
  std::filesystem::path cache;  // $XDG_CACHE_HOME/<id>, else ~/.cache/<id>
};

// Paths for `identifier` from the environment (relative XDG values are ignored, as the XDG rules
// say). Fails when neither the XDG variable nor HOME is usable.
Result<Paths> resolve_paths(std::string_view identifier);

// The running program's path (/proc/self/exe), or "" when it cannot be read.
std::string running_executable();

// The scheme of the shell's own origin for the embedded files: the identifier's last
// dot-separated part, lower-cased ("com.example.tool" -> "tool"), served as
// "<scheme>://localhost/".
std::string embedded_scheme(const Definition &definition);

using MenuEventHandler = std::function<void(class App &, const MenuEvent &)>;

class App {
public:
  explicit App(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

  // Windows and web views by label; main thread only. Null when there is none.
  std::shared_ptr<Window> window(std::string_view label) const;
  std::shared_ptr<WebView> webview(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;

  // Sends an app event to every listener of every page. Any thread.
  void emit(std::string_view event, const nlohmann::json &payload) const;
  // Sends an app event only to the page of the window or web view labelled `target` (no such
  // label: to nobody). Any thread.
  void emit_to(std::string_view target, std::string_view event,
               const nlohmann::json &payload) const;
  // A page's listeners: `listen` gives the id of a new listener for `event`, `unlisten` drops
  // one (an id the page does not hold changes nothing). They go with the page. Any thread.
  std::uint64_t listen(const WebView &page, std::string event) const;
  void unlisten(const WebView &page, std::uint64_t id) const;

  // The application menu. set_menu redraws it. Main thread only.
  Menu menu() const;
  void set_menu(Menu menu);
  // Application-wide menu-event handlers, run on the main thread in the order added, for clicks
  // on the application menu and on context menus alike.
  void on_menu_event(MenuEventHandler handler);
  void dispatch_menu_event(const MenuEvent &event);

  // A registered plugin by name, as its own type; null when absent or of another type.
  template <class T> std::shared_ptr<T> plugin(std::string_view name) const {
    return std::dynamic_pointer_cast<T>(find_plugin(name));
  }
  std::shared_ptr<Plugin> find_plugin(std::string_view name) const;
  // Registration while running: under the plugin-store lock, init with the definition's settings
  // of the plugin's name, then added (a plugin of the same name is replaced). A failed init drops
  // the plugin and returns the failure.
  Result<void> register_plugin(std::unique_ptr<Plugin> plugin);

  // Queues `fn` for the main thread. Any thread.
  void run_on_main(std::function<void()> fn) const;
  // Runs `fn` on the worker pool (async commands, detached tasks). A shell::Failure thrown by
  // it ends only that task.
  void spawn(std::function<void()> fn) const;
  Clock &clock() const;
  bool on_main_thread() const;

  // Both run the plugins' exit hooks (once, in registration order, on the main thread) first.
  // exit() ends the event loop with `code`; restart() replaces the process with a fresh start of
  // the same program and arguments (called off the main thread, it waits for the main thread to
  // try). It returns, with the exit hooks not run, when the program is not one this machine can
  // start; when the exec fails all the same, it reports that and ends the process with status
  // 101.
  void exit(int code) const;
  Result<void> restart() const;

  const Paths &paths() const;
  // The running program's path, read when the application was built.
  const std::string &executable() const;
  const Definition &definition() const;
  // The port on which the application's own server now holds the definition's loopback origin
  // (on every loopback address, so that no other program answers there). From then on pages on
  // exactly that origin are the application's own. Any thread.
  void set_loopback_port(std::uint16_t port) const;
  const PageOrigins &origins() const;
  Backend &backend() const;

  // For tests and the backend: the state the handle refers to.
  const std::shared_ptr<detail::AppState> &state() const { return state_; }

private:
  std::shared_ptr<detail::AppState> state_;
};

} // namespace shell
