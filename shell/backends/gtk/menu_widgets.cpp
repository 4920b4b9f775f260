/*
 * Turns the menu model into GTK widgets and accelerator texts into GTK shortcuts. Both builders
 * create an empty shell and pass it to fill, which calls make_item for each entry; make_item calls
 * fill again for a submenu, so nesting follows the model to any depth. Each clickable item carries
 * its own heap copy of the actions, which on_activate reads and GTK frees with the signal
 * connection.
 */
#include "menu_widgets.hpp"

#include <memory>
#include <sstream>

namespace shell::gtk {
namespace {

// Used only when the item has no text of its own. With the product "Demo", quit gives "Quit Demo";
// with an empty product name it is just "Quit".
std::string default_label(PredefinedItem which, const std::string &product) {
  switch (which) {
  case PredefinedItem::undo:
    return "Undo";
  case PredefinedItem::redo:
    return "Redo";
  case PredefinedItem::cut:
    return "Cut";
  case PredefinedItem::copy:
    return "Copy";
  case PredefinedItem::paste:
    return "Paste";
  case PredefinedItem::select_all:
    return "Select All";
  case PredefinedItem::minimize:
    return "Minimize";
  case PredefinedItem::maximize:
    return "Maximize";
  case PredefinedItem::fullscreen:
    return "Toggle Full Screen";
  case PredefinedItem::close_window:
    return "Close Window";
  case PredefinedItem::about:
    return product.empty() ? "About" : "About " + product;
  case PredefinedItem::quit:
    return product.empty() ? "Quit" : "Quit " + product;
  default:
    return {};
  }
}

// The click handlers outlive any single call: each menu item owns a copy of what it needs.
struct ItemAction {
  MenuActions actions;
  MenuItem::Kind kind;
  std::string id;
  PredefinedItem which;
};

// Runs for clicks and for shortcuts alike, since accelerators are bound to the same "activate"
// signal. Either callback may be unset, and the item then does nothing; NativeWebView's popup
// menus leave the predefined one unset.
void on_activate(GtkMenuItem *, gpointer data) {
  const auto &action = *static_cast<const ItemAction *>(data);
  if (action.kind == MenuItem::Kind::predefined) {
    if (action.actions.predefined)
      action.actions.predefined(action.which);
  } else if (action.actions.item) {
    action.actions.item(action.id);
  }
}

void connect_action(GtkWidget *widget, ItemAction action) {
  // Ownership passes to the signal connection: its destroy notify deletes the copy when the
  // handler is disconnected or the widget goes away.
  auto *data = new ItemAction(std::move(action));
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(on_activate), data,
      [](gpointer p, GClosure *) { delete static_cast<ItemAction *>(p); }, GConnectFlags{});
}

// Declared ahead because make_item and fill call each other.
void fill(GtkMenuShell *shell, const std::vector<MenuItem> &items, const MenuActions &actions,
          GtkAccelGroup *accelerators);

// Returns a new widget that still needs a parent, or null for an item that is not to be shown.
GtkWidget *make_item(const MenuItem &item, const MenuActions &actions,
                     GtkAccelGroup *accelerators) {
  switch (item.kind) {
  case MenuItem::Kind::separator:
    return gtk_separator_menu_item_new();
  case MenuItem::Kind::submenu: {
    GtkWidget *widget = gtk_menu_item_new_with_label(item.text.c_str());
    GtkWidget *submenu = gtk_menu_new();
    if (accelerators)
      gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
    fill(GTK_MENU_SHELL(submenu), item.children, actions, accelerators);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
    gtk_widget_set_sensitive(widget, item.enabled);
    return widget;
  }
  case MenuItem::Kind::predefined: {
    if (!predefined_shown(item.predefined))
      return nullptr;
    const std::string label =
        item.text.empty() ? default_label(item.predefined, actions.product_name) : item.text;
    GtkWidget *widget = gtk_menu_item_new_with_label(label.c_str());
    connect_action(widget, {actions, item.kind, {}, item.predefined});
    gtk_widget_set_sensitive(widget, item.enabled);
    return widget;
  }
  case MenuItem::Kind::item:
  default: {
    // `checked` has three states: absent makes a plain item, while present makes a check item even
    // when its value is false.
    GtkWidget *widget = item.checked ? gtk_check_menu_item_new_with_label(item.text.c_str())
                                     : gtk_menu_item_new_with_label(item.text.c_str());
    // Setting the mark activates the item, so it comes before the action is connected.
    if (item.checked)
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
    connect_action(widget, {actions, item.kind, item.id, item.predefined});
    gtk_widget_set_sensitive(widget, item.enabled);
    // A shortcut that can't be parsed is dropped quietly; the item itself stays usable.
    guint key = 0;
    GdkModifierType modifiers{};
    if (accelerators && !item.accelerator.empty() &&
        parse_accelerator(item.accelerator, key, modifiers))
      gtk_widget_add_accelerator(widget, "activate", accelerators, key, modifiers,
                                 GTK_ACCEL_VISIBLE);
    return widget;
  }
  }
}

void fill(GtkMenuShell *shell, const std::vector<MenuItem> &items, const MenuActions &actions,
          GtkAccelGroup *accelerators) {
  for (const auto &item : items) {
    // Null means the item is left out on this desktop, so no gap or placeholder appears.
    if (GtkWidget *widget = make_item(item, actions, accelerators)) {
      gtk_menu_shell_append(shell, widget);
      gtk_widget_show(widget);
    }
  }
}

} // namespace

bool predefined_shown(PredefinedItem which) {
  switch (which) {
  case PredefinedItem::hide:
  case PredefinedItem::hide_others:
  case PredefinedItem::show_all:
  case PredefinedItem::services:
    return false;
  default:
    return true;
  }
}

GtkWidget *build_menu_bar(const Menu &menu, const MenuActions &actions,
                          GtkAccelGroup *accelerators) {
  GtkWidget *bar = gtk_menu_bar_new();
  fill(GTK_MENU_SHELL(bar), menu.items, actions, accelerators);
  return bar;
}

// No accelerator group is passed, so shortcuts written in a popup's items are neither registered
// nor displayed.
GtkWidget *build_popup_menu(const Menu &menu, const MenuActions &actions) {
  GtkWidget *popup = gtk_menu_new();
  fill(GTK_MENU_SHELL(popup), menu.items, actions, nullptr);
  return popup;
}

// Splits the text at '+', treats the last piece as the key and the others as modifiers.
// "CmdOrCtrl+Shift+B" becomes "<Control><Shift>b", which GTK then parses. An early false leaves
// `key` and `modifiers` untouched.
bool parse_accelerator(const std::string &text, guint &key, GdkModifierType &modifiers) {
  std::string gtk_form;
  std::string last;
  std::stringstream parts(text);
  std::string part;
  std::vector<std::string> pieces;
  while (std::getline(parts, part, '+'))
    pieces.push_back(part);
  // An empty text yields no pieces, and back() on an empty vector would be undefined.
  if (pieces.empty())
    return false;
  last = pieces.back();
  pieces.pop_back();
  // Modifier names match in any letter case, and the Command spellings map to Control here. One
  // unknown name rejects the whole shortcut, rather than binding the key with fewer modifiers than
  // were asked for.
  for (const auto &raw : pieces) {
    std::string mod(raw);
    for (auto &c : mod)
      c = static_cast<char>(g_ascii_tolower(c));
    if (mod == "cmdorctrl" || mod == "commandorcontrol" || mod == "ctrl" || mod == "control" ||
        mod == "cmd" || mod == "command")
      gtk_form += "<Control>";
    else if (mod == "shift")
      gtk_form += "<Shift>";
    else if (mod == "alt" || mod == "option")
      gtk_form += "<Alt>";
    else if (mod == "super" || mod == "meta")
      gtk_form += "<Super>";
    else
      return false;
  }
  // Only single characters are lowered, so "B" becomes "b" and Shift counts only when it is named.
  // Longer key names such as "F5" or "Left" keep their case, which GDK's key names depend on.
  if (last.size() == 1)
    last = std::string(1, static_cast<char>(g_ascii_tolower(last[0])));
  gtk_form += last;
  gtk_accelerator_parse(gtk_form.c_str(), &key, &modifiers);
  // GTK reports a failed parse by setting the key to 0.
  return key != 0;
}

} // namespace shell::gtk
