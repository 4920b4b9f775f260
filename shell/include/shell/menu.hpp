#pragma once
// Menu model: the application menu bar and context menus are both drawn from it by the backend.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Items whose action the backend supplies (editing, window and application operations).
enum class PredefinedItem {
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  minimize,
  maximize,
  fullscreen,
  close_window,
  hide,
  hide_others,
  show_all,
  about,
  services,
  quit,
};

struct MenuItem {
  enum class Kind { item, submenu, separator, predefined };

  Kind kind = Kind::item;
  std::string id;   // item: reported in MenuEvent::id when chosen
  std::string text; // item and submenu: the label; predefined: empty for the default
  bool enabled = true;
  std::string accelerator;     // e.g. "CmdOrCtrl+B"; empty for none
  std::optional<bool> checked; // item only: set for an item drawn with a check mark
  PredefinedItem predefined = PredefinedItem::quit;
  std::vector<MenuItem> children; // submenu only

  static MenuItem item(std::string id, std::string text, std::string accelerator = {},
                       bool enabled = true);
  static MenuItem submenu(std::string text, std::vector<MenuItem> children);
  static MenuItem separator();
  static MenuItem of(PredefinedItem which, std::string text = {});

  bool operator==(const MenuItem &) const = default;
};

struct Menu {
  std::vector<MenuItem> items;

  // The top-level submenu with this text, if any.
  MenuItem *submenu(std::string_view text);
  const MenuItem *submenu(std::string_view text) const;
  // Depth-first search for an item by id.
  const MenuItem *find(std::string_view id) const;

  bool operator==(const Menu &) const = default;
};

// The shell's default application menu: the application's own submenu (named after the product),
// File, Edit, View, Window and Help. Help starts empty.
Menu default_app_menu(std::string_view product_name);

struct MenuEvent {
  std::string id;
};

} // namespace shell
