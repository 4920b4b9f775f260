#pragma once
// Windows and web views by label. Their operations run on the main thread only; from another
// thread, go through App::run_on_main.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/menu.hpp"
#include "shell/result.hpp"

namespace shell {

class App;
class BackendWindow;
class BackendWebView;
namespace detail {
struct AppState;
}

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size &) const = default;
};

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position &) const = default;
};

// A display as the system reports it; sizes and positions in logical points, like the window's.
struct Monitor {
  std::string name; // empty: the system gives none
  Size size;
  Position position;
  double scale_factor = 1;
  bool operator==(const Monitor &) const = default;
};

enum class Theme { light, dark };

struct WindowEvent {
  enum class Kind { moved, resized, focused, blurred, close_requested, destroyed };
  Kind kind;
};

// Anything a plugin keeps for a page behind a resource id: a store, a request, a menu.
class Resource {
public:
  virtual ~Resource() = default;
};

using ResourceId = std::uint32_t;

// Per web view; emptied when the page is replaced. Safe to use from any thread.
class ResourceTable {
public:
  ResourceId add(std::shared_ptr<Resource> resource);
  template <class T> std::shared_ptr<T> get(ResourceId id) const {
    return std::dynamic_pointer_cast<T>(find(id));
  }
  std::shared_ptr<Resource> take(ResourceId id);
  void clear();
  std::size_t size() const;
  // Counts the clears. A resource made for the page of an earlier count has no page to belong to.
  std::uint64_t epoch() const;
  // Adds `resource` only while no clear has come since `epoch`; nothing otherwise.
  std::optional<ResourceId> add_for(std::uint64_t epoch, std::shared_ptr<Resource> resource);

private:
  std::shared_ptr<Resource> find(ResourceId id) const;

  mutable std::mutex mutex_;
  std::map<ResourceId, std::shared_ptr<Resource>> items_;
  ResourceId next_ = 1;
  std::uint64_t epoch_ = 0;
};

class Window;

class WebView : public std::enable_shared_from_this<WebView> {
public:
  WebView(std::string label, std::weak_ptr<detail::AppState> app, Window *window);
  ~WebView();
  WebView(const WebView &) = delete;
  WebView &operator=(const WebView &) = delete;

  const std::string &label() const { return label_; }
  Window &window() const { return *window_; }
  App app() const;

  // The URL of the page that last committed (empty before the first commit).
  std::string url() const;
  // The first committed page has not come yet: eval() holds scripts until it does.
  bool committed() const { return committed_; }
  // Counts committed pages; replies and channel messages for an older page are dropped.
  std::uint64_t page_generation() const { return generation_; }

  // Runs `script` in the current page, or holds it and runs it once in the first page to commit.
  Result<void> eval(std::string script);
  // Calls the page's receiver with `message` as its one argument (JSON text, never script).
  void deliver(const nlohmann::json &message);
  // The same with the message already written as JSON text.
  void deliver_text(const std::string &message_text);
  void load_url(std::string url);

  // Pops `menu` up at the pointer. A chosen item goes to `on_item` (if set) and then to the
  // application-wide menu-event handlers; `on_closed` (if set) runs once the menu has closed, after
  // any choice, or at once when there is nothing to show it in.
  void popup_menu(const Menu &menu, std::function<void(const std::string &id)> on_item = {},
                  std::function<void()> on_closed = {});

  ResourceTable &resources() { return resources_; }

  // --- called by the core and the backend ---
  void attach(BackendWebView *backend) { backend_ = backend; }
  BackendWebView *backend() const { return backend_; }
  // A new page committed: pending scripts run in it the first time; from the second page on,
  // listeners, pending replies and resources of the old page are dropped.
  void page_committed(std::string url);

private:
  std::string label_;
  std::weak_ptr<detail::AppState> app_;
  Window *window_;
  BackendWebView *backend_ = nullptr;
  std::string url_;
  bool committed_ = false;
  std::uint64_t generation_ = 0;
  std::vector<std::string> held_scripts_;
  ResourceTable resources_;
};

class Window : public std::enable_shared_from_this<Window> {
public:
  Window(std::string label, std::weak_ptr<detail::AppState> app);
  ~Window();
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;

  const std::string &label() const { return label_; }
  App app() const;
  std::shared_ptr<WebView> webview() const { return webview_; }

  std::string title() const;
  void set_title(const std::string &title);
  Size inner_size() const;
  void set_inner_size(Size size);
  void set_min_size(std::optional<Size> size);
  void set_max_size(std::optional<Size> size);
  Position position() const;
  void set_position(Position position);
  bool is_maximized() const;
  bool is_fullscreen() const;
  bool is_visible() const;
  bool is_decorated() const;
  bool is_focused() const;
  // The content area's top-left corner on the screen.
  Position inner_position() const;
  // The window with its frame, where the system draws one.
  Position outer_position() const;
  Size outer_size() const;
  double scale_factor() const;
  bool is_minimized() const;
  // On its way into maximized or full screen: asked for, not yet made.
  bool is_changing_mode() const;
  bool is_resizable() const;
  bool is_maximizable() const;
  bool is_minimizable() const;
  bool is_closable() const;
  bool is_enabled() const;
  // The display that holds most of the window; none once the window is closed.
  std::optional<Monitor> current_monitor() const;
  Theme theme() const;
  void maximize();
  void unmaximize();
  void toggle_maximize();
  void set_fullscreen(bool on);
  void set_decorated(bool on);
  void show();
  void hide();
  void set_focus();
  void set_always_on_top(bool on);
  bool is_always_on_top() const;
  Result<void> start_dragging();
  void close();

  // The platform's native window object for code that drives it directly. Windows that have
  // none (every window of a non-macOS backend) give an error.
  Result<void *> native_handle() const;

  // Emits an app event to every listener of every page. Fails once the application has ended.
  Result<void> emit(std::string_view event, const nlohmann::json &payload) const;

  // Observers of moves, resizes, focus changes and closing; run on the main thread.
  using EventHandler = std::function<void(Window &, const WindowEvent &)>;
  void on_event(EventHandler handler);

  // --- called by the core and the backend ---
  void attach(std::unique_ptr<BackendWindow> backend, std::shared_ptr<WebView> webview);
  BackendWindow *backend() const { return backend_.get(); }
  void window_event(const WindowEvent &event);

private:
  std::string label_;
  std::weak_ptr<detail::AppState> app_;
  std::unique_ptr<BackendWindow> backend_;
  std::shared_ptr<WebView> webview_;
  std::vector<EventHandler> handlers_;
};

} // namespace shell
