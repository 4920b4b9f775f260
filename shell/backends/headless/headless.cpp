/*
 * Stands in for a real GUI backend by holding windows, menus, dialogs and page traffic as plain
 * values that a test sets and reads. Calls from the core change those values or add to record
 * lists. Test calls such as commit(), choose() and click_menu() lead the other way, some through
 * the BackendHost that init() stores, so init() has to succeed before events can flow. Deferred
 * work goes through one mutex-guarded queue, which pump(), pump_until() and run_loop() empty on
 * the calling thread. Dialog answers are picked at once but delivered from that queue.
 */
#include "shell/headless.hpp"

namespace shell::headless {

HeadlessWebView::HeadlessWebView(HeadlessBackend &backend, WebView &core)
    : backend_(backend), core_(core) {}

void HeadlessWebView::eval(const std::string &script) { evaluated.push_back(script); }

// The parser throws on malformed JSON, so a bad message surfaces here and is not recorded.
void HeadlessWebView::deliver(const std::string &json_text) {
  delivered.push_back(nlohmann::json::parse(json_text));
}

// The URL is recorded even when no commit follows. The commit is posted, so the host does not hear
// of it from inside this call.
void HeadlessWebView::load_url(const std::string &url) {
  loads.push_back(url);
  if (!backend_.auto_commit)
    return;
  backend_.post([this, url] { commit(url); });
}

void HeadlessWebView::popup_menu(const Menu &menu,
                                 std::function<void(const std::string &id)> on_item,
                                 std::function<void()> on_closed) {
  // A menu popped up over another closes that one first, as a real one would.
  dismiss();
  // Stored only after dismiss(), which clears these same three fields.
  popped_menu = menu;
  on_item_ = std::move(on_item);
  on_closed_ = std::move(on_closed);
}

Size HeadlessWebView::size() const { return core_.window().backend()->inner_size(); }

namespace {

// Ties a reply to its request: an answer lands in the view's `delivered`, and a sink destroyed
// without one adds to the dropped count. It holds references into the web view, which therefore
// has to outlive it.
class RecordedReply final : public ReplySink {
public:
  RecordedReply(std::vector<nlohmann::json> &delivered, int &dropped)
      : delivered_(delivered), dropped_(dropped) {}
  ~RecordedReply() override {
    if (!answered_)
      ++dropped_;
  }
  void answer(std::string reply_text) override {
    answered_ = true;
    delivered_.push_back(nlohmann::json::parse(reply_text));
  }

private:
  std::vector<nlohmann::json> &delivered_;
  int &dropped_;
  bool answered_ = false;
};

} // namespace

// The sink stays null unless `by_request` is on. The host shares ownership of it, so a drop is
// counted when the last holder lets go.
void HeadlessWebView::post_message(const std::string &text, bool top_frame) {
  std::shared_ptr<ReplySink> sink;
  if (by_request)
    sink = std::make_shared<RecordedReply>(delivered, dropped_requests);
  backend_.host_->page_message(core_, text, top_frame, std::move(sink));
}

void HeadlessWebView::commit(const std::string &url) { backend_.host_->page_committed(core_, url); }

void HeadlessWebView::choose(const std::string &id) {
  // The callbacks are moved out and the fields reset before either runs, so a callback may pop up
  // a new menu without this call wiping it afterwards. A moved-from std::function has an
  // unspecified value, hence the explicit nulls.
  auto on_item = std::move(on_item_);
  auto on_closed = std::move(on_closed_);
  on_item_ = nullptr;
  on_closed_ = nullptr;
  popped_menu.reset();
  if (on_item)
    on_item(id);
  if (on_closed)
    on_closed();
}

void HeadlessWebView::dismiss() {
  auto on_closed = std::move(on_closed_);
  on_item_ = nullptr;
  on_closed_ = nullptr;
  popped_menu.reset();
  if (on_closed)
    on_closed();
}

HeadlessWindow::HeadlessWindow(HeadlessBackend &backend, const WindowConfig &config, Window &core,
                               WebView &webview)
    : config(config), backend_(backend), core_(core), webview_(backend, webview),
      title_(config.title), size_{config.width, config.height}, position_{config.x.value_or(0),
                                                                          config.y.value_or(0)},
      maximized_(config.maximized), fullscreen_(config.fullscreen), visible_(config.visible),
      decorated_(config.decorations), always_on_top_(config.always_on_top) {
  // One given side is enough to set a limit, and the other becomes 0: a min_width of 300 alone
  // gives {300, 0}.
  if (config.min_width || config.min_height)
    min_size = Size{config.min_width.value_or(0), config.min_height.value_or(0)};
  if (config.max_width || config.max_height)
    max_size = Size{config.max_width.value_or(0), config.max_height.value_or(0)};
}

// The size is stored before the event goes out, so a handler that asks for it gets the new one.
void HeadlessWindow::set_inner_size(Size size) {
  size_ = size;
  backend_.host_->window_event(core_, WindowEvent{WindowEvent::Kind::resized});
}

void HeadlessWindow::set_position(Position position) {
  position_ = position;
  backend_.host_->window_event(core_, WindowEvent{WindowEvent::Kind::moved});
}

void HeadlessWindow::set_visible(bool on) {
  visible_ = on;
  if (on)
    reveal();
}

// Records only the first showing; later calls, hiding and moving leave it alone. A window
// configured as visible has no record until this is called, because the constructor does not make
// one.
void HeadlessWindow::reveal() {
  if (visible_ && !first_shown)
    first_shown = Shown{position_, size_, maximized_, fullscreen_};
}

Result<void> HeadlessWindow::start_dragging() {
  ++drag_count;
  return {};
}

// The stored position is that of the content, so the frame starts one title bar higher: with the
// default 28, content at y 100 gives 72, and outer_size() turns a height of 600 into 628.
Position HeadlessWindow::outer_position() const {
  return decorated_ ? Position{position_.x, position_.y - title_bar_height} : position_;
}

Size HeadlessWindow::outer_size() const {
  return decorated_ ? Size{size_.width, size_.height + title_bar_height} : size_;
}

std::optional<Monitor> HeadlessWindow::current_monitor() const {
  // The display that holds the window's top-left corner, else the first, as a window manager
  // would keep a window on some display.
  const auto &displays = backend_.displays;
  // Left and top edges are inside, right and bottom ones outside. With the default displays, x
  // 1919 is on the first and 1920 on the second. The point (2000, 1050) is below the second, which
  // is 1024 high, so it falls back to the first.
  for (const auto &m : displays)
    if (position_.x >= m.position.x && position_.x < m.position.x + m.size.width &&
        position_.y >= m.position.y && position_.y < m.position.y + m.size.height)
      return m;
  if (displays.empty())
    return std::nullopt;
  return displays.front();
}

void HeadlessWindow::close() {
  if (closed)
    return;
  // Set before the first event, so a handler that calls close() again returns at once.
  closed = true;
  backend_.host_->window_event(core_, WindowEvent{WindowEvent::Kind::close_requested});
  // The label is removed between the two events: window() still finds it during close_requested
  // but gives null during destroyed. The destroyed event comes last, and no member is touched
  // after it.
  backend_.windows_.erase(config.label);
  backend_.host_->window_event(core_, WindowEvent{WindowEvent::Kind::destroyed});
}

Result<void *> HeadlessWindow::native_handle() const {
  if (native_window == nullptr)
    return Error{"the window has no native handle"};
  return native_window;
}

void HeadlessWindow::set_focused(bool on) {
  focused_ = on;
  backend_.host_->window_event(
      core_, WindowEvent{on ? WindowEvent::Kind::focused : WindowEvent::Kind::blurred});
}

HeadlessBackend::HeadlessBackend() : main_thread_(std::this_thread::get_id()) {}

Result<void> HeadlessBackend::init(BackendHost &host, const Definition &,
                                   const std::string &scheme) {
  // A scripted failure leaves the host unset.
  if (fail_init)
    return Error{*fail_init};
  host_ = &host;
  embedded_scheme = scheme;
  return {};
}

Result<std::unique_ptr<BackendWindow>> HeadlessBackend::create_window(const WindowConfig &config,
                                                                      const WebViewSetup &setup,
                                                                      Window &window,
                                                                      WebView &webview) {
  auto created = std::make_unique<HeadlessWindow>(*this, config, window, webview);
  created->headless_webview().page_scripts = setup.page_scripts;
  // The map holds a plain pointer, while ownership goes to the caller through the returned
  // unique_ptr.
  windows_[config.label] = created.get();
  // The hook comes before the first load, so a test can still turn `auto_commit` off for it. With
  // it on, the commit waits in the queue until after the window has been returned.
  if (on_window_created)
    on_window_created(*created);
  created->headless_webview().load_url(setup.url);
  return std::unique_ptr<BackendWindow>(std::move(created));
}

void HeadlessBackend::set_app_menu(const Menu &menu) { app_menu = menu; }

void HeadlessBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  // Notifying after the lock is released spares the woken thread from blocking on the mutex.
  wake_.notify_all();
}

bool HeadlessBackend::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

int HeadlessBackend::run_loop(std::function<void()> on_launch) {
  on_launch();
  // The code is checked between tasks, so a quit from on_launch skips the loop, and tasks still
  // queued when it ends are not run.
  while (!quit_code) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !queue_.empty(); });
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, since the task may call post(), which takes the same non-recursive mutex.
    task();
  }
  return *quit_code;
}

// The first code wins. The empty task is needed because run_loop() waits for a non-empty queue,
// not for the code.
void HeadlessBackend::quit(int code) {
  if (!quit_code)
    quit_code = code;
  post([] {}); // wakes the loop
}

void HeadlessBackend::confirm(const MessageDialog &dialog, std::function<void(bool)> answer) {
  dialogs.push_back(dialog);
  // The answer is decided now but handed over by a later task, so the caller is not re-entered
  // from this call.
  const bool yes = confirm_answer(dialog);
  post([answer = std::move(answer), yes] { answer(yes); });
}

void HeadlessBackend::message(const MessageDialog &dialog, std::function<void()> done) {
  dialogs.push_back(dialog);
  post(std::move(done));
}

Result<void> HeadlessBackend::open_uri(const std::string &uri) {
  if (fail_open_uri)
    return Error{*fail_open_uri};
  opened_uris.push_back(uri);
  return {};
}

// A scripted failure is reported through `done` and leaves the path out of `revealed_paths`.
void HeadlessBackend::reveal_item(const std::string &path, std::function<void(Result<void>)> done) {
  Result<void> result;
  if (fail_reveal)
    result = Error{*fail_reveal};
  else
    revealed_paths.push_back(path);
  post([done = std::move(done), result] { done(result); });
}

void HeadlessBackend::open_file(const FileDialog &dialog,
                                std::function<void(std::vector<std::string>)> answer) {
  file_dialogs.push_back(dialog);
  auto paths = file_answer(dialog);
  post([answer = std::move(answer), paths = std::move(paths)] { answer(paths); });
}

void HeadlessBackend::save_file(const FileDialog &dialog,
                                std::function<void(std::optional<std::string>)> answer) {
  file_dialogs.push_back(dialog);
  auto paths = file_answer(dialog);
  std::optional<std::string> path;
  if (!paths.empty())
    path = paths.front();
  post([answer = std::move(answer), path = std::move(path)] { answer(path); });
}

std::optional<Monitor> HeadlessBackend::primary_monitor() const {
  if (displays.empty())
    return std::nullopt;
  return displays.front();
}

// Tasks posted by running tasks are run and counted in the same call, so a task that always posts
// another would keep it from returning.
std::size_t HeadlessBackend::pump() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty())
        return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    ++ran;
  }
}

// The condition is tested only after the queue has been emptied, so a change made by another
// thread without a post() goes unnoticed until the next task or the deadline.
bool HeadlessBackend::pump_until(const std::function<bool()> &done,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    if (done())
      return true;
    std::unique_lock lock(mutex_);
    if (!wake_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) {
      // pump() takes the mutex itself, so it must be released first. This last round catches a
      // task that arrived just as time ran out.
      lock.unlock();
      pump();
      return done();
    }
  }
}

void HeadlessBackend::click_menu(const std::string &id) { host_->menu_event(MenuEvent{id}); }

HeadlessWindow *HeadlessBackend::window(const std::string &label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

HeadlessWebView *HeadlessBackend::webview(const std::string &label) const {
  auto *w = window(label);
  return w ? &w->headless_webview() : nullptr;
}

} // namespace shell::headless
