#pragma once
// The state behind every App handle. Internal to the core.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/builder.hpp"
#include "shell/plugin.hpp"
#include "worker_pool.hpp"

namespace shell::detail {

struct ReplySlot {
  std::weak_ptr<AppState> app;
  std::weak_ptr<WebView> webview;
  std::uint64_t generation = 0;
  std::int64_t id = 0;
  std::atomic<bool> answered{false};
  std::shared_ptr<ReplySink> sink; // set: the reply goes there, not to the page's receiver
};

struct AppState final : BackendHost, std::enable_shared_from_this<AppState> {
  Definition definition;
  Paths paths;
  // The running program as it was when the application was built: an update may move the file
  // that /proc/self/exe names afterwards.
  std::string executable;
  std::string scheme;
  PageOrigins own_origins;
  std::unique_ptr<Backend> backend;
  std::shared_ptr<Clock> clock;
  std::unique_ptr<WorkerPool> workers;
  SetupStep setup;

  // The plugin store; recursive because a plugin's init may look other plugins up.
  mutable std::recursive_mutex plugins_mutex;
  std::vector<std::shared_ptr<Plugin>> plugins;

  // Main thread only.
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  Menu menu;
  std::vector<MenuEventHandler> menu_handlers;
  bool launched = false;

  // Event listeners per web view: listener id -> event name.
  std::mutex listeners_mutex;
  std::map<const WebView *, std::map<std::uint64_t, std::string>> listeners;
  std::uint64_t next_listener = 1;

  std::once_flag exit_hooks_once;

  App handle() { return App(shared_from_this()); }
  void run_exit_hooks();
  std::vector<std::shared_ptr<Plugin>> plugin_list() const;
  std::shared_ptr<Window> create_window(const WindowConfig &config);
  void launch();

  // To every listening page, or only to the page of the window or web view labelled `target`.
  void deliver_event(std::string_view event, const nlohmann::json &payload,
                     std::optional<std::string_view> target = std::nullopt);
  void drop_page(const WebView &webview);

  // BackendHost
  void page_message(WebView &webview, std::string_view text, bool top_frame,
                    std::shared_ptr<ReplySink> sink = nullptr) override;
  void page_call(WebView &webview, nlohmann::json message, bool top_frame,
                 std::shared_ptr<ReplySink> sink) override;
  void page_committed(WebView &webview, std::string url) override;
  void window_event(Window &window, const WindowEvent &event) override;
  void menu_event(const MenuEvent &event) override;
  const PageOrigins &origins() const override { return own_origins; }
};

} // namespace shell::detail
