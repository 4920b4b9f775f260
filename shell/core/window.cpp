/*
 * Connects windows and web views to a platform backend and keeps the resources a page holds. A
 * Window owns its backend and shares its WebView, which reaches the same backend through a plain
 * pointer. Without a backend, calls do nothing, return a neutral value or report an error. Both
 * refer to the application weakly, so neither keeps it alive. Each committed page moves the
 * WebView to a new generation, and pages after the first start with an emptied resource table.
 */
#include "shell/window.hpp"

#include "app_state.hpp"
#include "shell/backend.hpp"

namespace shell {

// Ids come from a counter that clear does not reset, so an old id cannot come to name a newer
// resource.
ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  const ResourceId id = next_++;
  items_.emplace(id, std::move(resource));
  return id;
}

// Read this before starting slow work and pass it to add_for when the work is done.
std::uint64_t ResourceTable::epoch() const {
  std::lock_guard lock(mutex_);
  return epoch_;
}

// Adds the resource only if the table has not been cleared since epoch was read. If work begins at
// epoch 3 and a clear makes it 4, the result is refused instead of landing among the next page's
// resources. The test and the insertion share one lock, so no clear can fall between them.
std::optional<ResourceId> ResourceTable::add_for(std::uint64_t epoch,
                                                 std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  if (epoch != epoch_)
    return std::nullopt;
  const ResourceId id = next_++;
  items_.emplace(id, std::move(resource));
  return id;
}

// The caller gets a share of its own, so the resource stays alive even if another thread removes
// it from the table meanwhile.
std::shared_ptr<Resource> ResourceTable::find(ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

// Removes and returns the resource under one lock, so of two callers racing for an id one gets it
// and the other gets null.
std::shared_ptr<Resource> ResourceTable::take(ResourceId id) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(id);
  if (it == items_.end())
    return nullptr;
  auto resource = std::move(it->second);
  items_.erase(it);
  return resource;
}

void ResourceTable::clear() {
  std::map<ResourceId, std::shared_ptr<Resource>> dropped;
  {
    std::lock_guard lock(mutex_);
    // Swapping the items and raising the epoch under the same lock means an add_for with the old
    // epoch lands either before the swap and is dropped, or after it and is refused.
    dropped.swap(items_);
    ++epoch_;
  }
  // Resources are released outside the lock: their destructors may use the table.
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

WebView::WebView(std::string label, std::weak_ptr<detail::AppState> app, Window *window)
    : label_(std::move(label)), app_(std::move(app)), window_(window) {}

WebView::~WebView() = default;

App WebView::app() const { return App(app_.lock()); }

std::string WebView::url() const { return url_; }

// Scripts given before the first page commits are held and run in order by page_committed. Success
// therefore means accepted, not that the script has run.
Result<void> WebView::eval(std::string script) {
  if (backend_ == nullptr)
    return Error{"the web view is closed"};
  if (!committed_) {
    held_scripts_.push_back(std::move(script));
    return {};
  }
  backend_->eval(script);
  return {};
}

void WebView::deliver(const nlohmann::json &message) {
  if (backend_ == nullptr)
    return;
  // The replace handler swaps invalid UTF-8 in strings for U+FFFD; the default handler would
  // throw. Unlike eval, messages are not held for the first page.
  backend_->deliver(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void WebView::deliver_text(const std::string &message_text) {
  if (backend_ != nullptr)
    backend_->deliver(message_text);
}

void WebView::load_url(std::string url) {
  if (backend_ != nullptr)
    backend_->load_url(url);
}

void WebView::popup_menu(const Menu &menu, std::function<void(const std::string &id)> on_item,
                         std::function<void()> on_closed) {
  // on_closed is still called when no menu can be shown, so a caller waiting for it is not left
  // hanging.
  if (backend_ == nullptr) {
    if (on_closed)
      on_closed();
    return;
  }
  // The callbacks capture the weak application state and not this WebView, so they do not depend
  // on the view outliving the menu.
  std::weak_ptr<detail::AppState> weak = app_;
  backend_->popup_menu(
      menu,
      [weak, on_item = std::move(on_item)](const std::string &id) {
        if (on_item)
          on_item(id);
        // The same road as a click in the menu bar: a handler's failure cannot pass on from here.
        if (auto state = weak.lock())
          state->menu_event(MenuEvent{id});
      },
      [on_closed = std::move(on_closed)] {
        if (on_closed)
          on_closed();
      });
}

void WebView::page_committed(std::string url) {
  url_ = std::move(url);
  ++generation_;
  // Resources added before the first commit are kept; from the second commit on, those of the page
  // being left are dropped.
  if (committed_) {
    resources_.clear();
    return;
  }
  // Set before the held scripts run, so an eval made meanwhile goes straight to the backend and is
  // not queued in a list nobody will run again.
  committed_ = true;
  // Moved to a local so the loop does not walk a member that other calls may change; the clear
  // then gives the moved-from vector a definite state.
  auto held = std::move(held_scripts_);
  held_scripts_.clear();
  for (const auto &script : held)
    if (backend_ != nullptr)
      backend_->eval(script);
}

Window::Window(std::string label, std::weak_ptr<detail::AppState> app)
    : label_(std::move(label)), app_(std::move(app)) {}

// The WebView is shared and may outlive this window, so its pointer into the backend is withdrawn
// before the backend is destroyed.
Window::~Window() {
  if (webview_)
    webview_->attach(nullptr);
}

App Window::app() const { return App(app_.lock()); }

void Window::attach(std::unique_ptr<BackendWindow> backend, std::shared_ptr<WebView> webview) {
  // The backend is stored first because the WebView is handed a pointer into it, which is good
  // only while this window holds that backend.
  backend_ = std::move(backend);
  webview_ = std::move(webview);
  if (webview_)
    webview_->attach(backend_ ? &backend_->webview() : nullptr);
}

// From here on, getters without a backend give a fixed answer, such as an empty title, a scale of
// 1.0, the light theme or false, and setters are ignored. A caller can't tell such an answer from
// a real one.
std::string Window::title() const { return backend_ ? backend_->title() : std::string(); }
void Window::set_title(const std::string &title) {
  if (backend_)
    backend_->set_title(title);
}
Size Window::inner_size() const { return backend_ ? backend_->inner_size() : Size{}; }
void Window::set_inner_size(Size size) {
  if (backend_)
    backend_->set_inner_size(size);
}
void Window::set_min_size(std::optional<Size> size) {
  if (backend_)
    backend_->set_min_size(size);
}
void Window::set_max_size(std::optional<Size> size) {
  if (backend_)
    backend_->set_max_size(size);
}
Position Window::position() const { return backend_ ? backend_->position() : Position{}; }
void Window::set_position(Position position) {
  if (backend_)
    backend_->set_position(position);
}
bool Window::is_maximized() const { return backend_ && backend_->is_maximized(); }
bool Window::is_fullscreen() const { return backend_ && backend_->is_fullscreen(); }
bool Window::is_visible() const { return backend_ && backend_->is_visible(); }
bool Window::is_decorated() const { return backend_ && backend_->is_decorated(); }
bool Window::is_focused() const { return backend_ && backend_->is_focused(); }
Position Window::inner_position() const {
  return backend_ ? backend_->inner_position() : Position{};
}
Position Window::outer_position() const {
  return backend_ ? backend_->outer_position() : Position{};
}
Size Window::outer_size() const { return backend_ ? backend_->outer_size() : Size{}; }
double Window::scale_factor() const { return backend_ ? backend_->scale_factor() : 1.0; }
bool Window::is_minimized() const { return backend_ && backend_->is_minimized(); }
bool Window::is_changing_mode() const { return backend_ && backend_->is_changing_mode(); }
bool Window::is_resizable() const { return backend_ && backend_->is_resizable(); }
bool Window::is_maximizable() const { return backend_ && backend_->is_maximizable(); }
bool Window::is_minimizable() const { return backend_ && backend_->is_minimizable(); }
bool Window::is_closable() const { return backend_ && backend_->is_closable(); }
bool Window::is_enabled() const { return backend_ && backend_->is_enabled(); }
std::optional<Monitor> Window::current_monitor() const {
  if (!backend_)
    return std::nullopt;
  return backend_->current_monitor();
}
Theme Window::theme() const { return backend_ ? backend_->theme() : Theme::light; }
void Window::maximize() {
  if (backend_)
    backend_->set_maximized(true);
}
void Window::unmaximize() {
  if (backend_)
    backend_->set_maximized(false);
}
void Window::toggle_maximize() {
  // Asks the backend for the current state instead of keeping a flag here, so a change made
  // through the desktop is taken into account.
  if (backend_)
    backend_->set_maximized(!backend_->is_maximized());
}
void Window::set_fullscreen(bool on) {
  if (backend_)
    backend_->set_fullscreen(on);
}
void Window::set_decorated(bool on) {
  if (backend_)
    backend_->set_decorated(on);
}
void Window::show() {
  if (backend_)
    backend_->set_visible(true);
}
void Window::hide() {
  if (backend_)
    backend_->set_visible(false);
}
void Window::set_focus() {
  if (backend_)
    backend_->set_focus();
}
void Window::set_always_on_top(bool on) {
  if (backend_)
    backend_->set_always_on_top(on);
}
bool Window::is_always_on_top() const { return backend_ && backend_->is_always_on_top(); }
Result<void> Window::start_dragging() {
  if (!backend_)
    return Error{"the window is closed"};
  return backend_->start_dragging();
}
void Window::close() {
  if (backend_)
    backend_->close();
}

Result<void *> Window::native_handle() const {
  if (!backend_)
    return Error{"the window is closed"};
  return backend_->native_handle();
}

// Depends on the application and not on the backend, so it still works after the window has lost
// its backend.
Result<void> Window::emit(std::string_view event, const nlohmann::json &payload) const {
  auto state = app_.lock();
  if (!state)
    return Error{"the application has ended"};
  App(state).emit(event, payload);
  return {};
}

void Window::on_event(EventHandler handler) { handlers_.push_back(std::move(handler)); }

void Window::window_event(const WindowEvent &event) {
  // A handler may add handlers; those hear the next event.
  auto handlers = handlers_;
  // Walks the copy in order of registration; pushing to handlers_ itself during the loop could
  // move its storage and invalidate the iteration.
  for (auto &handler : handlers)
    handler(*this, event);
}

} // namespace shell
