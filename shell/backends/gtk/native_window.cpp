#include "native_window.hpp"

#include <algorithm>
#include <utility>

#include "displays.hpp"
#include "gtk_backend.hpp"
#include "shell/window.hpp"

namespace shell::gtk {

namespace {
// How long a window's geometry must stay unchanged before its moves and resizes are reported.
constexpr guint settle_ms = 100;
// How long a maximize or full screen that the window manager has not made counts as on its way:
// without a window manager nothing ever makes it.
constexpr gint64 mode_change_us = 1'000'000;

// Both a new geometry and a new state start the wait again, so what is reported is read once the
// window manager has done all of a change.
void settle_later(guint &source, gpointer self, GSourceFunc done) {
  if (source != 0)
    g_source_remove(source);
  source = g_timeout_add(settle_ms, done, self);
}
} // namespace

NativeWindow::NativeWindow(GtkBackend &backend, const WindowConfig &config,
                           const WebViewSetup &setup, Window &core, WebView &webview)
    : backend_(backend), core_(core),
      window_(GTK_WIDGET(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
      layout_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)),
      menu_bar_(backend, gtk_window(), GTK_BOX(layout_),
                [this](PredefinedItem which) { run_predefined(which); }),
      webview_(backend, webview, config, setup, [this] { close(); }) {
  GtkWindow *w = gtk_window();
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_deletable(w, config.closable);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_keep_below(w, config.always_on_bottom);
  always_on_top_ = config.always_on_top;
  maximizable_ = config.maximizable;
  minimizable_ = config.minimizable;
  if (config.visible_on_all_workspaces)
    gtk_window_stick(w);
  if (config.min_width || config.min_height)
    min_size_ = Size{config.min_width.value_or(0), config.min_height.value_or(0)};
  if (config.max_width || config.max_height)
    max_size_ = Size{config.max_width.value_or(G_MAXINT), config.max_height.value_or(G_MAXINT)};
  apply_size_hints();
  if (config.center)
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  else if (config.x && config.y)
    gtk_window_move(w, static_cast<int>(*config.x), static_cast<int>(*config.y));
  gtk_window_set_focus_on_map(w, config.focus);

  gtk_container_add(GTK_CONTAINER(w), layout_);
  gtk_box_pack_end(GTK_BOX(layout_), webview_.widget(), TRUE, TRUE, 0);
  set_menu(backend.app_menu());

  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_.get(), "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_.get(), "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(on_destroy), this);

  if (config.maximized)
    gtk_window_maximize(w);
  if (config.fullscreen)
    gtk_window_fullscreen(w);
  gtk_widget_show_all(layout_);
  show_pending_ = config.visible;
  webview_.load_url(setup.url);
}

NativeWindow::~NativeWindow() {
  backend_.forget(this);
  if (settle_source_ != 0)
    g_source_remove(settle_source_);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  if (!destroyed_)
    gtk_widget_destroy(window_.get());
}

void NativeWindow::apply_size_hints() {
  GdkGeometry geometry{};
  int mask = 0;
  if (min_size_) {
    geometry.min_width = static_cast<int>(min_size_->width);
    geometry.min_height = static_cast<int>(min_size_->height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (max_size_) {
    geometry.max_width = static_cast<int>(std::min<double>(max_size_->width, G_MAXINT));
    geometry.max_height = static_cast<int>(std::min<double>(max_size_->height, G_MAXINT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(gtk_window(), nullptr, &geometry,
                                static_cast<GdkWindowHints>(mask));
}

void NativeWindow::run_predefined(PredefinedItem which) {
  WebKitWebView *view = webview_.view();
  switch (which) {
  case PredefinedItem::undo:
    webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
    break;
  case PredefinedItem::redo:
    webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
    break;
  case PredefinedItem::cut:
    webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
    break;
  case PredefinedItem::copy:
    webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
    break;
  case PredefinedItem::paste:
    webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
    break;
  case PredefinedItem::select_all:
    webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    break;
  case PredefinedItem::minimize:
    gtk_window_iconify(gtk_window());
    break;
  case PredefinedItem::maximize:
    set_maximized(!is_maximized());
    break;
  case PredefinedItem::fullscreen:
    set_fullscreen(!is_fullscreen());
    break;
  case PredefinedItem::close_window:
    close();
    break;
  case PredefinedItem::about:
    backend_.show_about(gtk_window());
    break;
  case PredefinedItem::quit:
    backend_.quit_requested();
    break;
  default:
    break;
  }
}

std::string NativeWindow::title() const {
  const char *title = gtk_window_get_title(gtk_window());
  return title ? title : "";
}

void NativeWindow::set_title(const std::string &title) {
  gtk_window_set_title(gtk_window(), title.c_str());
}

Size NativeWindow::inner_size() const {
  if (reporting_)
    return reporting_->size;
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  return {static_cast<double>(width), static_cast<double>(height)};
}

void NativeWindow::set_inner_size(Size size) {
  gtk_window_resize(gtk_window(), std::max(1, static_cast<int>(size.width)),
                    std::max(1, static_cast<int>(size.height)));
}

void NativeWindow::set_min_size(std::optional<Size> size) {
  min_size_ = size;
  apply_size_hints();
}

void NativeWindow::set_max_size(std::optional<Size> size) {
  max_size_ = size;
  apply_size_hints();
}

Position NativeWindow::position() const {
  if (reporting_)
    return reporting_->position;
  int x = 0, y = 0;
  gtk_window_get_position(gtk_window(), &x, &y);
  return {static_cast<double>(x), static_cast<double>(y)};
}

void NativeWindow::set_position(Position position) {
  gtk_window_move(gtk_window(), static_cast<int>(position.x), static_cast<int>(position.y));
}

bool NativeWindow::is_maximized() const {
  return !reporting_normal_ && gtk_window_is_maximized(gtk_window());
}
bool NativeWindow::is_fullscreen() const { return !reporting_normal_ && fullscreen_; }
bool NativeWindow::is_visible() const {
  return show_pending_ || gtk_widget_get_visible(window_.get());
}
bool NativeWindow::is_decorated() const { return gtk_window_get_decorated(gtk_window()); }
bool NativeWindow::is_focused() const { return gtk_window_is_active(gtk_window()); }

Position NativeWindow::inner_position() const {
  // Placement goes by the frame; the content area sits inside the window manager's frame.
  GdkWindow *window = gtk_widget_get_window(window_.get());
  if (!window)
    return position();
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  return {static_cast<double>(x), static_cast<double>(y)};
}

Position NativeWindow::outer_position() const {
  GdkWindow *window = gtk_widget_get_window(window_.get());
  if (!window)
    return position();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(window, &frame);
  return {static_cast<double>(frame.x), static_cast<double>(frame.y)};
}

Size NativeWindow::outer_size() const {
  GdkWindow *window = gtk_widget_get_window(window_.get());
  if (!window)
    return inner_size();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(window, &frame);
  return {static_cast<double>(frame.width), static_cast<double>(frame.height)};
}

double NativeWindow::scale_factor() const {
  return static_cast<double>(gtk_widget_get_scale_factor(window_.get()));
}

bool NativeWindow::is_resizable() const { return gtk_window_get_resizable(gtk_window()); }
bool NativeWindow::is_closable() const { return gtk_window_get_deletable(gtk_window()); }
bool NativeWindow::is_enabled() const { return gtk_widget_is_sensitive(window_.get()); }

std::optional<Monitor> NativeWindow::current_monitor() const {
  return monitor_of_widget(window_.get());
}

Theme NativeWindow::theme() const { return theme_of(gtk_widget_get_settings(window_.get())); }

void NativeWindow::set_maximized(bool on) {
  const bool asking = on && !is_maximized();
  if (asking && !is_changing_mode())
    settle_now();
  maximize_asked_ = asking;
  if (maximize_asked_)
    mode_asked_at_ = g_get_monotonic_time();
  if (on)
    gtk_window_maximize(gtk_window());
  else
    gtk_window_unmaximize(gtk_window());
}

void NativeWindow::set_fullscreen(bool on) {
  const bool asking = on && !fullscreen_;
  if (asking && !is_changing_mode())
    settle_now();
  fullscreen_asked_ = asking;
  if (fullscreen_asked_)
    mode_asked_at_ = g_get_monotonic_time();
  // A window manager may map a window straight into full screen without allowing for its frame;
  // leaving full screen then puts the window itself, not its frame, where the frame was asked to
  // be. Asked once the window is on the screen, it returns to the frame's place.
  fullscreen_on_map_ = on && !gtk_widget_get_mapped(window_.get());
  if (fullscreen_on_map_)
    return;
  if (on)
    gtk_window_fullscreen(gtk_window());
  else
    gtk_window_unfullscreen(gtk_window());
}

bool NativeWindow::is_changing_mode() const {
  if (reporting_normal_)
    return false;
  if (fullscreen_on_map_)
    return true;
  if (!maximize_asked_ && !fullscreen_asked_)
    return false;
  return g_get_monotonic_time() - mode_asked_at_ < mode_change_us;
}

void NativeWindow::set_decorated(bool on) { gtk_window_set_decorated(gtk_window(), on); }

void NativeWindow::set_visible(bool on) {
  show_pending_ = false;
  if (on)
    gtk_widget_show(window_.get());
  else
    gtk_widget_hide(window_.get());
}

void NativeWindow::set_always_on_top(bool on) {
  always_on_top_ = on;
  gtk_window_set_keep_above(gtk_window(), on);
}

bool NativeWindow::is_always_on_top() const { return always_on_top_; }

void NativeWindow::set_focus() {
  show_pending_ = false;
  gtk_window_present(gtk_window());
}

void NativeWindow::reveal() {
  if (!show_pending_)
    return;
  show_pending_ = false;
  gtk_widget_show(window_.get());
}

Result<void> NativeWindow::start_dragging() {
  const GdkEvent *press = webview_.last_press();
  if (!press || press->type != GDK_BUTTON_PRESS)
    return Error{"no pointer press to drag with"};
  const auto &button = press->button;
  gtk_window_begin_move_drag(gtk_window(), static_cast<int>(button.button),
                             static_cast<int>(button.x_root), static_cast<int>(button.y_root),
                             button.time);
  return {};
}

void NativeWindow::close() {
  if (!destroyed_)
    gtk_window_close(gtk_window());
}

void NativeWindow::report_geometry(const Geometry &geometry, bool normal) {
  reporting_ = geometry;
  reporting_normal_ = normal;
  const bool moved = !(geometry.position == last_position_);
  const bool resized = !(geometry.size == last_size_);
  last_position_ = geometry.position;
  last_size_ = geometry.size;
  BackendHost &host = backend_.host();
  if (moved)
    host.window_event(core_, {WindowEvent::Kind::moved});
  if (resized)
    host.window_event(core_, {WindowEvent::Kind::resized});
  reporting_.reset();
  reporting_normal_ = false;
}

void NativeWindow::report_settled() {
  // What the configure events taken in so far told, beside the modes the state events taken in so
  // far told: the X server may already be further on when the program is busy.
  const Geometry now = configured_ ? *configured_ : Geometry{position(), inner_size()};
  if (auto from = std::exchange(entered_from_, std::nullopt)) {
    // A window manager may give the window the geometry of the mode before it tells of the mode:
    // then the geometry configured last before it is the mode's, and the one before that the
    // window's own.
    const auto &[last, before] = *from;
    report_geometry(last == now && before ? *before : last, true);
  }
  report_geometry(now, false);
}

void NativeWindow::settle_now() {
  if (settle_source_ == 0)
    return;
  g_source_remove(settle_source_);
  settle_source_ = 0;
  report_settled();
}

gboolean NativeWindow::on_settled(gpointer self) {
  auto *window = static_cast<NativeWindow *>(self);
  window->settle_source_ = 0;
  window->report_settled();
  return G_SOURCE_REMOVE;
}

Position NativeWindow::configured_position(const GdkEventConfigure &event) {
  // The event tells where the content was; the frame lies around it.
  const Position told{static_cast<double>(event.x), static_cast<double>(event.y)};
  const Position frame = position();
  const Position content = inner_position();
  if (told == content) {
    // The window is still where the event puts it: the frame is read as it is.
    if (!is_maximized() && !fullscreen_)
      frame_offset_ = {content.x - frame.x, content.y - frame.y};
    return frame;
  }
  // The window has moved on since the event was sent, maybe into another mode with another frame,
  // or into its first frame: the event is read with the frame the window had when last seen in
  // its normal mode (none before the window manager first framed it).
  return {told.x - frame_offset_.x, told.y - frame_offset_.y};
}

gboolean NativeWindow::on_configure(GtkWidget *, GdkEventConfigure *event, gpointer self) {
  auto *window = static_cast<NativeWindow *>(self);
  // A window manager's report of a move carries the place the window had when it was sent; the
  // X server's own may be further on by the time a busy program takes the event in. GDK gives a
  // real configure event the place it read when it took the event in.
  const Geometry now{window->configured_position(*event), window->inner_size()};
  window->configured_ = now;
  if (!window->is_maximized() && !window->fullscreen_ && !window->is_changing_mode()) {
    if (!window->normal_geometry_ || !(*window->normal_geometry_ == now))
      window->earlier_geometry_ = std::exchange(window->normal_geometry_, now);
  }
  settle_later(window->settle_source_, self, &NativeWindow::on_settled);
  return FALSE;
}

gboolean NativeWindow::on_window_state(GtkWidget *, GdkEventWindowState *event, gpointer self) {
  auto *window = static_cast<NativeWindow *>(self);
  const auto state = event->new_window_state;
  // A move or resize that has not settled when the window becomes maximized or full screen is
  // told of as it was before the settled report of the new mode: the place and size it returns to.
  constexpr auto away = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  if ((event->changed_mask & state & away) && window->settle_source_ != 0 &&
      window->normal_geometry_)
    window->entered_from_ = std::pair{*window->normal_geometry_, window->earlier_geometry_};
  window->fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  window->minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (state & GDK_WINDOW_STATE_MAXIMIZED)
    window->maximize_asked_ = false;
  if (state & GDK_WINDOW_STATE_FULLSCREEN)
    window->fullscreen_asked_ = false;
  if (window->settle_source_ != 0)
    settle_later(window->settle_source_, self, &NativeWindow::on_settled);
  return FALSE;
}

gboolean NativeWindow::on_map(GtkWidget *, GdkEvent *, gpointer self) {
  auto *window = static_cast<NativeWindow *>(self);
  if (window->fullscreen_on_map_) {
    window->fullscreen_on_map_ = false;
    window->mode_asked_at_ = g_get_monotonic_time();
    gtk_window_fullscreen(window->gtk_window());
  }
  return FALSE;
}

gboolean NativeWindow::on_focus_in(GtkWidget *, GdkEvent *, gpointer self) {
  auto *window = static_cast<NativeWindow *>(self);
  window->backend_.host().window_event(window->core_, {WindowEvent::Kind::focused});
  return FALSE;
}

gboolean NativeWindow::on_focus_out(GtkWidget *, GdkEvent *, gpointer self) {
  auto *window = static_cast<NativeWindow *>(self);
  window->backend_.host().window_event(window->core_, {WindowEvent::Kind::blurred});
  return FALSE;
}

gboolean NativeWindow::on_delete(GtkWidget *, GdkEvent *, gpointer self) {
  auto *window = static_cast<NativeWindow *>(self);
  // What is read of the window as it closes includes the move or resize made just before.
  window->settle_now();
  window->backend_.host().window_event(window->core_, {WindowEvent::Kind::close_requested});
  return FALSE;
}

void NativeWindow::on_destroy(GtkWidget *, gpointer self) {
  auto *window = static_cast<NativeWindow *>(self);
  window->destroyed_ = true;
  if (window->settle_source_ != 0) {
    g_source_remove(window->settle_source_);
    window->settle_source_ = 0;
  }
  window->backend_.forget(window);
  // The core may drop this window while it hears of it; nothing here is touched afterwards.
  window->backend_.host().window_event(window->core_, {WindowEvent::Kind::destroyed});
}

} // namespace shell::gtk
