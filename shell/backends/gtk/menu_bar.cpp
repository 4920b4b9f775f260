/*
 * Rebuilds a window's menu bar from the menu model, routing plain items to the host and predefined
 * ones to the window's callback.
 */
#include "menu_bar.hpp"

#include "gtk_backend.hpp"
#include "menu_widgets.hpp"

namespace shell::gtk {

MenuBar::MenuBar(GtkBackend &backend, GtkWindow *window, GtkBox *layout,
                 std::function<void(PredefinedItem which)> predefined)
    : backend_(backend), layout_(layout), predefined_(std::move(predefined)),
      accelerators_(gtk_accel_group_new()) {
  gtk_window_add_accel_group(window, accelerators_.get());
}

void MenuBar::set(const Menu &menu) {
  if (bar_) {
    gtk_widget_destroy(bar_);
    // Cleared at once because an empty menu returns early, and the next call would otherwise
    // destroy the same widget again.
    bar_ = nullptr;
  }
  if (menu.items.empty())
    return;
  MenuActions actions;
  actions.product_name = backend_.definition().product_name;
  // The handler captures the host itself, so it doesn't depend on this MenuBar.
  BackendHost *host = &backend_.host();
  actions.item = [host](const std::string &id) { host->menu_event(MenuEvent{id}); };
  actions.predefined = predefined_;
  bar_ = build_menu_bar(menu, actions, accelerators_.get());
  gtk_box_pack_start(layout_, bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(bar_);
}

} // namespace shell::gtk
