#pragma once
// A GTK top-level window holding a menu bar and one WebKit web view.

#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>

#include "gobject_ptr.hpp"
#include "menu_bar.hpp"
#include "native_web_view.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

class GtkBackend;

class NativeWindow final : public BackendWindow {
public:
  NativeWindow(GtkBackend &backend, const WindowConfig &config, const WebViewSetup &setup,
               Window &core, WebView &webview);
  ~NativeWindow() override;
  NativeWindow(const NativeWindow &) = delete;
  NativeWindow &operator=(const NativeWindow &) = delete;

  BackendWebView &webview() override { return webview_; }

  std::string title() const override;
  void set_title(const std::string &title) override;
  Size inner_size() const override;
  void set_inner_size(Size size) override;
  void set_min_size(std::optional<Size> size) override;
  void set_max_size(std::optional<Size> size) override;
  Position position() const override;
  void set_position(Position position) override;
  bool is_maximized() const override;
  bool is_fullscreen() const override;
  bool is_visible() const override;
  bool is_decorated() const override;
  bool is_focused() const override;
  Position inner_position() const override;
  Position outer_position() const override;
  Size outer_size() const override;
  double scale_factor() const override;
  bool is_minimized() const override { return minimized_; }
  bool is_resizable() const override;
  bool is_maximizable() const override { return maximizable_; }
  bool is_minimizable() const override { return minimizable_; }
  bool is_closable() const override;
  bool is_enabled() const override;
  std::optional<Monitor> current_monitor() const override;
  Theme theme() const override;
  void set_maximized(bool on) override;
  void set_fullscreen(bool on) override;
  void set_decorated(bool on) override;
  void set_visible(bool on) override;
  void set_focus() override;
  void set_always_on_top(bool on) override;
  bool is_always_on_top() const override;
  Result<void> start_dragging() override;
  void close() override;
  void reveal() override;
  bool is_changing_mode() const override;

  // Redraws the menu bar from the application menu.
  void set_menu(const Menu &menu) { menu_bar_.set(menu); }
  // Runs a predefined menu item's action on this window.
  void run_predefined(PredefinedItem which);
  GtkWindow *gtk_window() const { return GTK_WINDOW(window_.get()); }
  bool alive() const { return !destroyed_; }
  // Reports at once a move or resize still waiting to settle: before a mode change is asked (it is
  // the window's own geometry, not one it passes through on its way to the new mode), and before
  // the window's state is read as it closes or as the application ends.
  void settle_now();

private:
  void apply_size_hints();
  struct Geometry {
    Position position;
    Size size;
    bool operator==(const Geometry &) const = default;
  };
  // Tells the host of a geometry unlike the last one told; `normal` tells of it as the window's in
  // its normal mode, whatever mode it is in now.
  void report_geometry(const Geometry &geometry, bool normal);
  void report_settled();
  // The frame's place when `event` was sent.
  Position configured_position(const GdkEventConfigure &event);
  static gboolean on_settled(gpointer self);
  static gboolean on_configure(GtkWidget *, GdkEventConfigure *event, gpointer self);
  static gboolean on_window_state(GtkWidget *, GdkEventWindowState *event, gpointer self);
  static gboolean on_map(GtkWidget *, GdkEvent *, gpointer self);
  static gboolean on_focus_in(GtkWidget *, GdkEvent *, gpointer self);
  static gboolean on_focus_out(GtkWidget *, GdkEvent *, gpointer self);
  static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer self);
  static void on_destroy(GtkWidget *, gpointer self);

  GtkBackend &backend_;
  Window &core_;
  GObjectPtr<GtkWidget> window_;
  GtkWidget *layout_; // owned by window_
  MenuBar menu_bar_;
  NativeWebView webview_;
  std::optional<Size> min_size_;
  std::optional<Size> max_size_;
  Position last_position_;
  Size last_size_;
  // Configure events wait for the window to settle: a window manager that maximizes may first move
  // the window through in-between places, and may tell of the new state only after the new
  // geometry.
  guint settle_source_ = 0;
  // What the last configure event taken in told.
  std::optional<Geometry> configured_;
  // How far the content lies inside the window manager's frame in the normal mode, as last seen.
  Position frame_offset_;
  // The last two geometries configured while the window was neither maximized, full screen nor on
  // its way there.
  std::optional<Geometry> normal_geometry_;
  std::optional<Geometry> earlier_geometry_;
  // Those two, when the window became maximized or full screen before its geometry settled.
  std::optional<std::pair<Geometry, std::optional<Geometry>>> entered_from_;
  // While set, a report tells of this geometry as the window's, and with reporting_normal_ of the
  // window as in its normal mode.
  std::optional<Geometry> reporting_;
  bool reporting_normal_ = false;
  // Made to be visible, not yet on the screen (see reveal()).
  bool show_pending_ = false;
  // A maximize or full screen asked of the window manager, and when (monotonic microseconds).
  bool maximize_asked_ = false;
  bool fullscreen_asked_ = false;
  // Full screen asked before the window was on the screen: asked of the window manager once it is.
  bool fullscreen_on_map_ = false;
  gint64 mode_asked_at_ = 0;
  bool always_on_top_ = false;
  bool fullscreen_ = false;
  bool minimized_ = false;
  // GTK 3 has no per-window switch for these; the window manager offers both buttons.
  bool maximizable_ = true;
  bool minimizable_ = true;
  bool destroyed_ = false;
};

} // namespace shell::gtk
