#pragma once
// The menu bar at the top of a window, drawn from the application menu.
//
// Main thread only. The bar's widget belongs to the window's layout box and goes when the window
// does; this class keeps the accelerator group its items' shortcuts live in, for as long as the
// window lives.

#include <functional>

#include <gtk/gtk.h>

#include "gobject_ptr.hpp"
#include "shell/menu.hpp"

namespace shell::gtk {

class GtkBackend;

class MenuBar {
public:
  // `window` gets the bar's accelerators; bars go at the top of `layout`. Both belong to the
  // window, which outlives this. `predefined` runs a predefined item's action on that window.
  MenuBar(GtkBackend &backend, GtkWindow *window, GtkBox *layout,
          std::function<void(PredefinedItem which)> predefined);
  MenuBar(const MenuBar &) = delete;
  MenuBar &operator=(const MenuBar &) = delete;

  // Replaces the bar with one drawn from `menu`; an empty menu leaves the window without a bar.
  // Plain items report their id to the host as a menu event.
  void set(const Menu &menu);

private:
  GtkBackend &backend_;
  GtkBox *layout_;
  std::function<void(PredefinedItem which)> predefined_;
  GObjectPtr<GtkAccelGroup> accelerators_;
  GtkWidget *bar_ = nullptr; // owned by layout_
};

} // namespace shell::gtk
