/*
 * Builds menu trees as plain values and searches them. The MenuItem factories set the kind and the
 * fields that go with it, and the searches test that kind before they compare a text or an id.
 * Submenus own their children by value, so a found pointer leads into the tree itself and lasts
 * only until the vector holding it changes.
 */
#include "shell/menu.hpp"

namespace shell {

MenuItem MenuItem::item(std::string id, std::string text, std::string accelerator, bool enabled) {
  MenuItem m;
  m.kind = Kind::item;
  m.id = std::move(id);
  m.text = std::move(text);
  m.accelerator = std::move(accelerator);
  m.enabled = enabled;
  return m;
}

MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> children) {
  MenuItem m;
  m.kind = Kind::submenu;
  m.text = std::move(text);
  m.children = std::move(children);
  return m;
}

MenuItem MenuItem::separator() {
  MenuItem m;
  m.kind = Kind::separator;
  return m;
}

MenuItem MenuItem::of(PredefinedItem which, std::string text) {
  MenuItem m;
  m.kind = Kind::predefined;
  m.predefined = which;
  m.text = std::move(text);
  return m;
}

// Looks at the top level only and returns the first submenu with exactly this text, or null. The
// pointer lets a caller extend the menu in place.
MenuItem *Menu::submenu(std::string_view text) {
  for (auto &item : items)
    if (item.kind == MenuItem::Kind::submenu && item.text == text)
      return &item;
  return nullptr;
}

const MenuItem *Menu::submenu(std::string_view text) const {
  // Casting const away is sound here because the other overload only reads.
  return const_cast<Menu *>(this)->submenu(text);
}

namespace {
// Walks depth first in menu order, so the first of two equal ids wins. Submenus are entered but
// never returned, and separators and predefined entries are passed over.
const MenuItem *find_in(const std::vector<MenuItem> &items, std::string_view id) {
  for (const auto &item : items) {
    if (item.kind == MenuItem::Kind::item && item.id == id)
      return &item;
    if (item.kind == MenuItem::Kind::submenu)
      if (const auto *found = find_in(item.children, id))
        return found;
  }
  return nullptr;
}
} // namespace

const MenuItem *Menu::find(std::string_view id) const { return find_in(items, id); }

// The product name goes into the first menu's title and its about, hide and quit texts. "Help"
// starts empty but can be reached through submenu("Help").
Menu default_app_menu(std::string_view product_name) {
  using P = PredefinedItem;
  using I = MenuItem;
  const std::string name(product_name);
  Menu menu;
  menu.items = {
      I::submenu(name, {I::of(P::about, "About " + name), I::separator(), I::of(P::services),
                        I::separator(), I::of(P::hide, "Hide " + name), I::of(P::hide_others),
                        I::of(P::show_all), I::separator(), I::of(P::quit, "Quit " + name)}),
      I::submenu("File", {I::of(P::close_window)}),
      I::submenu("Edit", {I::of(P::undo), I::of(P::redo), I::separator(), I::of(P::cut),
                          I::of(P::copy), I::of(P::paste), I::of(P::select_all)}),
      I::submenu("View", {I::of(P::fullscreen)}),
      I::submenu("Window",
                 {I::of(P::minimize), I::of(P::maximize), I::separator(), I::of(P::close_window)}),
      I::submenu("Help", {}),
  };
  return menu;
}

} // namespace shell
