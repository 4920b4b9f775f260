#pragma once
// GTK menus drawn from the shell's menu model.

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "shell/menu.hpp"

namespace shell::gtk {

// What a click does: plain items report their id; predefined items act on their own.
struct MenuActions {
  std::function<void(const std::string &id)> item;
  std::function<void(PredefinedItem which)> predefined;
  std::string product_name; // for the default labels of "About" and "Quit"
};

// A menu bar for `menu`. Accelerators of plain items go into `accelerators` (may be null).
GtkWidget *build_menu_bar(const Menu &menu, const MenuActions &actions,
                          GtkAccelGroup *accelerators);

// A popup menu for `menu`.
GtkWidget *build_popup_menu(const Menu &menu, const MenuActions &actions);

// The shortcut for an accelerator text such as "CmdOrCtrl+Shift+B"; false when it has no key.
bool parse_accelerator(const std::string &text, guint &key, GdkModifierType &modifiers);

// Whether a predefined item has a meaning on this desktop (macOS-only ones are left out).
bool predefined_shown(PredefinedItem which);

} // namespace shell::gtk
