#pragma once
// A backend without a display: windows and web views in memory, driven by the test.
//
// The thread that constructs the backend is its main thread. Posted tasks run only when that
// thread calls pump()/pump_until() or run_loop(). Pages commit when the test says so (commit()),
// or, with auto_commit on, through a posted task right after the web view starts a load.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/backend.hpp"

namespace shell::headless {

class HeadlessBackend;

class HeadlessWebView final : public BackendWebView {
public:
  HeadlessWebView(HeadlessBackend &backend, WebView &core);

  void eval(const std::string &script) override;
  void deliver(const std::string &json_text) override;
  void load_url(const std::string &url) override;
  void popup_menu(const Menu &menu, std::function<void(const std::string &id)> on_item,
                  std::function<void()> on_closed) override;
  // The web view fills its window's content area.
  Position position() const override { return {}; }
  Size size() const override;
  void toggle_devtools() override { devtools_open = !devtools_open; }

  // --- test side (main thread) ---
  // A message posted by the page, as the transport would hand it over.
  void post_message(const std::string &text, bool top_frame = true);
  // True: every message goes as a request whose response carries the reply (the route of large
  // bodies); replies still land in `delivered`, and a call dropped unanswered counts in
  // `dropped_requests`.
  bool by_request = false;
  int dropped_requests = 0;
  // The load of `url` commits (the page is replaced).
  void commit(const std::string &url);
  // Chooses an item of the last popped-up menu, which then closes.
  void choose(const std::string &id);
  // Closes the last popped-up menu without a choice (Escape, a click elsewhere).
  void dismiss();

  WebView &core() { return core_; }
  std::vector<std::string> evaluated;    // scripts run, in order
  std::vector<nlohmann::json> delivered; // messages passed to the page's receiver
  std::vector<std::string> loads;        // URLs asked to load
  std::vector<std::string> page_scripts; // from the window's setup
  std::optional<Menu> popped_menu;
  bool devtools_open = false;

private:
  HeadlessBackend &backend_;
  WebView &core_;
  std::function<void(const std::string &)> on_item_;
  std::function<void()> on_closed_;
};

class HeadlessWindow final : public BackendWindow {
public:
  HeadlessWindow(HeadlessBackend &backend, const WindowConfig &config, Window &core,
                 WebView &webview);

  BackendWebView &webview() override { return webview_; }
  std::string title() const override { return title_; }
  void set_title(const std::string &title) override { title_ = title; }
  Size inner_size() const override { return size_; }
  void set_inner_size(Size size) override;
  void set_min_size(std::optional<Size> size) override { min_size = size; }
  void set_max_size(std::optional<Size> size) override { max_size = size; }
  Position position() const override { return position_; }
  void set_position(Position position) override;
  bool is_maximized() const override { return maximized_; }
  bool is_fullscreen() const override { return fullscreen_; }
  bool is_visible() const override { return visible_; }
  bool is_decorated() const override { return decorated_; }
  bool is_focused() const override { return focused_; }
  Position inner_position() const override { return position_; }
  Position outer_position() const override;
  Size outer_size() const override;
  double scale_factor() const override { return scale; }
  bool is_minimized() const override { return minimized; }
  bool is_resizable() const override { return config.resizable; }
  bool is_maximizable() const override { return config.maximizable; }
  bool is_minimizable() const override { return config.minimizable; }
  bool is_closable() const override { return config.closable; }
  bool is_enabled() const override { return enabled; }
  std::optional<Monitor> current_monitor() const override;
  Theme theme() const override { return theme_value; }
  void set_maximized(bool on) override { maximized_ = on; }
  void set_fullscreen(bool on) override { fullscreen_ = on; }
  void set_decorated(bool on) override { decorated_ = on; }
  void set_visible(bool on) override;
  void set_focus() override { set_focused(true); }
  void set_always_on_top(bool on) override { always_on_top_ = on; }
  bool is_always_on_top() const override { return always_on_top_; }
  Result<void> start_dragging() override;
  void close() override;
  Result<void *> native_handle() const override;
  void reveal() override;
  bool is_changing_mode() const override { return changing_mode; }

  // --- test side ---
  HeadlessWebView &headless_webview() { return webview_; }
  Window &core() { return core_; }
  void set_focused(bool on); // reports focused/blurred
  WindowConfig config;
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  int drag_count = 0;
  bool closed = false;
  // Scripted state of the window; a decorated window has a title bar of this height above its
  // content, so its outer size and position differ from the inner ones.
  double title_bar_height = 28;
  double scale = 1;
  bool minimized = false;
  bool enabled = true;
  Theme theme_value = Theme::light;
  // The platform window object handed out as the native handle; none gives an error.
  void *native_window = nullptr;
  // A maximize or full screen asked for that the scripted system has not made yet.
  bool changing_mode = false;
  // How the window first came on the screen; nothing while it has not.
  struct Shown {
    Position position;
    Size size;
    bool maximized = false;
    bool fullscreen = false;
  };
  std::optional<Shown> first_shown;

private:
  HeadlessBackend &backend_;
  Window &core_;
  HeadlessWebView webview_;
  std::string title_;
  Size size_;
  Position position_;
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool visible_ = true;
  bool decorated_ = true;
  bool focused_ = false;
  bool always_on_top_ = false;
};

class HeadlessBackend final : public Backend {
public:
  HeadlessBackend();

  Result<void> init(BackendHost &host, const Definition &definition,
                    const std::string &embedded_scheme) override;
  Result<std::unique_ptr<BackendWindow>> create_window(const WindowConfig &config,
                                                       const WebViewSetup &setup, Window &window,
                                                       WebView &webview) override;
  void set_app_menu(const Menu &menu) override;
  void post(std::function<void()> fn) override;
  bool is_main_thread() const override;
  int run_loop(std::function<void()> on_launch) override;
  void quit(int code) override;
  void confirm(const MessageDialog &dialog, std::function<void(bool)> answer) override;
  void message(const MessageDialog &dialog, std::function<void()> done) override;
  Result<void> open_uri(const std::string &uri) override;
  void reveal_item(const std::string &path, std::function<void(Result<void>)> done) override;
  void open_file(const FileDialog &dialog,
                 std::function<void(std::vector<std::string>)> answer) override;
  void save_file(const FileDialog &dialog,
                 std::function<void(std::optional<std::string>)> answer) override;
  std::vector<Monitor> monitors() const override { return displays; }
  std::optional<Monitor> primary_monitor() const override;
  Result<Position> cursor_position() const override { return cursor; }

  // --- test side (main thread) ---
  // Runs queued tasks until the queue is empty; returns how many ran.
  std::size_t pump();
  // Runs queued tasks, waiting for more, until `done` holds or `timeout` passes.
  bool pump_until(const std::function<bool()> &done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // A click on an application-menu item.
  void click_menu(const std::string &id);

  HeadlessWindow *window(const std::string &label) const;
  HeadlessWebView *webview(const std::string &label) const;
  BackendHost *host() const { return host_; }

  // Settings a test may change before the build.
  bool auto_commit = true;                  // pages commit through a posted task
  std::optional<std::string> fail_init;     // init() fails with this message
  std::optional<std::string> fail_open_uri; // open_uri() fails with this message
  std::function<bool(const MessageDialog &)> confirm_answer = [](const MessageDialog &) {
    return false;
  };
  // What a file chooser answers: the paths picked, none for a cancel. A save takes the first.
  std::function<std::vector<std::string>(const FileDialog &)> file_answer = [](const FileDialog &) {
    return std::vector<std::string>{};
  };
  std::optional<std::string> fail_reveal; // reveal_item() fails with this message
  // The scripted screen: the displays (the first is the primary one) and the pointer.
  std::vector<Monitor> displays = {{"Headless-1", {1920, 1080}, {0, 0}, 1},
                                   {"Headless-2", {1280, 1024}, {1920, 0}, 2}};
  Position cursor{100, 200};
  // Runs for every window as it is created, before the plugins hear of it.
  std::function<void(HeadlessWindow &)> on_window_created;

  // What happened.
  Menu app_menu;
  std::vector<MessageDialog> dialogs;
  std::vector<std::string> opened_uris;
  std::vector<std::string> revealed_paths;
  std::vector<FileDialog> file_dialogs;
  std::optional<int> quit_code;
  std::string embedded_scheme;

private:
  friend class HeadlessWindow;
  friend class HeadlessWebView;

  std::thread::id main_thread_;
  BackendHost *host_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, HeadlessWindow *> windows_;
};

} // namespace shell::headless
