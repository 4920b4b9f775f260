#pragma once
// What a backend (GTK, headless) provides to the core, and what it reports back.
//
// The core owns Window and WebView; each holds its backend counterpart. A backend serves the
// embedded origin "<embedded_scheme>://localhost/" itself through shell::serve_asset, passes
// page messages on untouched with whether they came from the top frame, and tells the core when
// a page load commits.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/definition.hpp"
#include "shell/menu.hpp"
#include "shell/origins.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace shell {

struct MessageDialog {
  enum class Kind { info, warning, error };
  std::string message;
  std::string title;
  Kind kind = Kind::info;
  std::string ok_label;     // empty: the backend's default
  std::string cancel_label; // empty: the backend's default
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions; // without the dot
};

struct FileDialog {
  std::string title;        // empty: the backend's default
  std::string default_path; // a folder to start in, or a file name to suggest; may be empty
  std::vector<FileFilter> filters;
  bool multiple = false;  // open only
  bool directory = false; // open only: pick folders instead of files
};

class BackendWebView {
public:
  virtual ~BackendWebView() = default;
  // Runs `script` in the current page. The core calls it only once a page has committed.
  virtual void eval(const std::string &script) = 0;
  // Calls window.__shell_receive with `json_text` as its one string argument.
  virtual void deliver(const std::string &json_text) = 0;
  virtual void load_url(const std::string &url) = 0;
  // Pops `menu` up at the pointer; `on_item` gets the id of a chosen item, then `on_closed` runs
  // once the menu has closed, chosen from or not (both on the main thread).
  virtual void popup_menu(const Menu &menu, std::function<void(const std::string &id)> on_item,
                          std::function<void()> on_closed) = 0;
  // Where the web view sits in its window's content area, and its size; logical points.
  virtual Position position() const = 0;
  virtual Size size() const = 0;
  // Opens or closes the web inspector where developer extras are on (test builds); else nothing.
  virtual void toggle_devtools() = 0;
};

class BackendWindow {
public:
  virtual ~BackendWindow() = default;
  virtual BackendWebView &webview() = 0;

  virtual std::string title() const = 0;
  virtual void set_title(const std::string &title) = 0;
  virtual Size inner_size() const = 0;
  virtual void set_inner_size(Size size) = 0;
  virtual void set_min_size(std::optional<Size> size) = 0;
  virtual void set_max_size(std::optional<Size> size) = 0;
  virtual Position position() const = 0;
  virtual void set_position(Position position) = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_focused() const = 0;
  // The content area's top-left corner on the screen (position() is where the window is placed).
  virtual Position inner_position() const = 0;
  virtual Position outer_position() const = 0;
  virtual Size outer_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_maximizable() const = 0;
  virtual bool is_minimizable() const = 0;
  virtual bool is_closable() const = 0;
  virtual bool is_enabled() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
  virtual Theme theme() const = 0;
  virtual void set_maximized(bool on) = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_decorated(bool on) = 0;
  virtual void set_visible(bool on) = 0;
  // Raises the window and gives it the keyboard focus.
  virtual void set_focus() = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual bool is_always_on_top() const = 0;
  virtual Result<void> start_dragging() = 0;
  // Asks the window to close; the backend then reports WindowEvent::destroyed.
  virtual void close() = 0;
  virtual Result<void *> native_handle() const { return Error{"the window has no native handle"}; }
  // A window made to be visible counts as visible from its creation, but is first put on the
  // screen here, which the core calls once the window-ready hooks have run: a window opens where
  // they placed it instead of appearing where it was made and then moving.
  virtual void reveal() {}
  // A maximize or full screen has been asked for and the system has not yet made it: the place
  // and size that the window reports meanwhile belong to neither mode.
  virtual bool is_changing_mode() const { return false; }
};

// Where the reply to a call goes when the page sent the call by a request whose response carries
// the reply (a large body): the reply's JSON text goes to answer(), on the main thread, instead
// of to the page's receiver. A sink let go of without an answer means the call was dropped
// unanswered (not a calling page, not a call, or the page was replaced); its owner ends the
// request then. Events and channel messages of such a call still reach the receiver.
class ReplySink {
public:
  virtual ~ReplySink() = default;
  virtual void answer(std::string reply_text) = 0;
  // The same reply as `head` + `*body` + `tail`, the large middle shared rather than copied.
  virtual void answer_shared(std::string head, std::shared_ptr<const std::string> body,
                             std::string tail) {
    head.reserve(head.size() + body->size() + tail.size());
    answer(std::move(head.append(*body).append(tail)));
  }
};

// Implemented by the core; a backend calls it on the main thread.
class BackendHost {
public:
  virtual ~BackendHost() = default;
  // A message posted by a page (the raw JSON text as the page sent it). With a sink, the reply
  // goes there; the call is checked and run exactly as any other.
  virtual void page_message(WebView &webview, std::string_view text, bool top_frame,
                            std::shared_ptr<ReplySink> sink = nullptr) = 0;
  // The same with the message already parsed (a discarded value for text that was not JSON), so
  // a backend can parse a large body away from the main thread.
  virtual void page_call(WebView &webview, nlohmann::json message, bool top_frame,
                         std::shared_ptr<ReplySink> sink) = 0;
  // A page load committed in `webview` at `url`.
  virtual void page_committed(WebView &webview, std::string url) = 0;
  virtual void window_event(Window &window, const WindowEvent &event) = 0;
  // A click on an item of the application menu.
  virtual void menu_event(const MenuEvent &event) = 0;
  // The application's own origins: which main-frame documents may load, which get the page
  // token, whose messages are passed on. Any thread; lives as long as the host.
  virtual const PageOrigins &origins() const = 0;
};

// How the web view of a new window starts.
struct WebViewSetup {
  std::string url;                       // absolute: an embedded-origin URL or a remote one
  std::vector<std::string> page_scripts; // added at document start, top frame only
  std::string embedded_scheme;           // the scheme the backend serves from the table
};

class Backend {
public:
  virtual ~Backend() = default;

  // Build phase, on the main thread before any window: event loop, built-in parts. `host` and
  // `definition` outlive the backend's use of them. A backend that keeps one instance per user
  // (GTK) ends the process here with exit code 0 when it finds that instance already running,
  // before any plugin has started.
  virtual Result<void> init(BackendHost &host, const Definition &definition,
                            const std::string &embedded_scheme) = 0;
  // Creates the window and its one web view, which starts loading `setup.url`.
  virtual Result<std::unique_ptr<BackendWindow>> create_window(const WindowConfig &config,
                                                               const WebViewSetup &setup,
                                                               Window &window,
                                                               WebView &webview) = 0;
  virtual void set_app_menu(const Menu &menu) = 0;

  // Queues `fn` for the main thread. Any thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;
  // Runs the event loop; `on_launch` is its first event. Returns the code given to quit().
  virtual int run_loop(std::function<void()> on_launch) = 0;
  virtual void quit(int code) = 0;

  // Dialogs answer later, on the main thread, without blocking it.
  virtual void confirm(const MessageDialog &dialog, std::function<void(bool)> answer) = 0;
  virtual void message(const MessageDialog &dialog, std::function<void()> done) = 0;
  // Opens `uri` with the system's default handler (passed as an argument, never a command line).
  virtual Result<void> open_uri(const std::string &uri) = 0;
  // Shows the item at the absolute `path` in the system's file manager.
  virtual void reveal_item(const std::string &path, std::function<void(Result<void>)> done) = 0;
  // File choosers answer later, on the main thread: the chosen paths, none when cancelled.
  virtual void open_file(const FileDialog &dialog,
                         std::function<void(std::vector<std::string>)> answer) = 0;
  virtual void save_file(const FileDialog &dialog,
                         std::function<void(std::optional<std::string>)> answer) = 0;

  // The displays, in the system's order; the primary one, if the system names one.
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  // The pointer's position on the screen.
  virtual Result<Position> cursor_position() const = 0;
};

} // namespace shell
