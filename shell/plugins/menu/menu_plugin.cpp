// The page's native menus: built from items the page sends, popped up at the pointer of the calling
// page's window, or installed as the application menu (or as its Window or Help submenu). A chosen
// item goes to its own action channel, if it has one, and to the application-wide menu-event
// handlers. An installed menu is redrawn whenever the page edits it.

#include "shell/plugins.hpp"

#include "args.hpp"
#include "shell/window.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace shell::plugins {
namespace {

using json = nlohmann::json;

// A menu the page holds by resource id. The mutex guards both the items and the actions, which
// page calls, clicks and redraws all reach through shared pointers. The two are tied only by item
// id.
struct PageMenu : Resource {
  std::mutex mutex;
  Menu menu;
  std::map<std::string, Channel> actions; // item id -> the page's action channel
};

struct BuiltItems {
  std::vector<MenuItem> items;
  std::map<std::string, Channel> actions;
};

// Reads one plain item. A missing id, text or accelerator becomes an empty string, while a value
// that cannot be read ends the item with that error.
Result<MenuItem> item_of(const json &item) {
  auto id = string_arg_or(item, "id", "");
  if (!id)
    return id.error();
  auto text = string_arg_or(item, "text", "");
  if (!text)
    return text.error();
  auto accelerator = string_arg_or(item, "accelerator", "");
  if (!accelerator)
    return accelerator.error();
  auto entry = MenuItem::item(std::move(*id), std::move(*text), std::move(*accelerator));
  const auto enabled = optional_bool_arg(item, "enabled");
  if (!enabled)
    return enabled.error();
  if (*enabled)
    entry.enabled = **enabled;
  const auto checked = optional_bool_arg(item, "checked");
  if (!checked)
    return checked.error();
  // The optional is copied as it is: an absent value leaves a plain item, whereas false makes an
  // unticked check item.
  entry.checked = *checked;
  return entry;
}

// Turns the page's list into separators and plain items, stopping at the first bad entry, so the
// caller gets either the full list or an error. Null counts as an empty list.
Result<BuiltItems> build_items(const Call &c, const json &items) {
  BuiltItems built;
  if (items.is_null())
    return built;
  if (!items.is_array())
    return invalid_arg("items", "a list of menu items");
  for (const auto &item : items) {
    if (!item.is_object())
      return invalid_arg("items", "a list of menu items");
    // A separator's other fields are ignored, so an action sent with one is not registered.
    if (item.value("separator", false)) {
      built.items.push_back(MenuItem::separator());
      continue;
    }
    auto entry = item_of(item);
    if (!entry)
      return entry.error();
    // The channel is filed under entry->id before the entry is moved into built.items, as the id
    // may be gone afterwards. If two items in the list share an id, the later channel replaces the
    // earlier one.
    if (item.contains("action") && !item["action"].is_null()) {
      auto channel = c.channel(item["action"]);
      if (!channel)
        return invalid_arg("action", "a channel");
      built.actions.insert_or_assign(entry->id, *channel);
    }
    built.items.push_back(std::move(*entry));
  }
  return built;
}

// Accepts only numbers the JSON library holds as unsigned: a parsed 0 or 3 passes, while -1 and
// 2.0 are refused.
Result<std::size_t> position_arg(const json &args) {
  const auto value = value_arg(args, "position");
  if (!value)
    return value.error();
  if (!(*value)->is_number_unsigned())
    return invalid_arg("position", "a non-negative integer");
  return (*value)->get<std::size_t>();
}

// The page sees these names as "item" in item_json. With no default case, a compiler can warn when
// an enumerator is added without a name; the empty string only serves a value not listed.
const char *predefined_name(PredefinedItem which) {
  switch (which) {
  case PredefinedItem::undo:
    return "undo";
  case PredefinedItem::redo:
    return "redo";
  case PredefinedItem::cut:
    return "cut";
  case PredefinedItem::copy:
    return "copy";
  case PredefinedItem::paste:
    return "paste";
  case PredefinedItem::select_all:
    return "selectAll";
  case PredefinedItem::minimize:
    return "minimize";
  case PredefinedItem::maximize:
    return "maximize";
  case PredefinedItem::fullscreen:
    return "fullscreen";
  case PredefinedItem::close_window:
    return "closeWindow";
  case PredefinedItem::hide:
    return "hide";
  case PredefinedItem::hide_others:
    return "hideOthers";
  case PredefinedItem::show_all:
    return "showAll";
  case PredefinedItem::about:
    return "about";
  case PredefinedItem::services:
    return "services";
  case PredefinedItem::quit:
    return "quit";
  }
  return "";
}

json item_json(const MenuItem &item) {
  switch (item.kind) {
  case MenuItem::Kind::separator:
    return {{"kind", "separator"}};
  case MenuItem::Kind::predefined:
    return {
        {"kind", "predefined"}, {"item", predefined_name(item.predefined)}, {"text", item.text}};
  case MenuItem::Kind::submenu: {
    json children = json::array();
    for (const auto &child : item.children)
      children.push_back(item_json(child));
    return {
        {"kind", "submenu"}, {"text", item.text}, {"enabled", item.enabled}, {"items", children}};
  }
  case MenuItem::Kind::item:
  default:
    break;
  }
  json out = {{"kind", "item"},
              {"id", item.id},
              {"text", item.text},
              {"enabled", item.enabled},
              {"accelerator", item.accelerator.empty() ? json(nullptr) : json(item.accelerator)}};
  // Present only for check items, so the page can tell an unticked item (false) from one without a
  // mark (no field).
  if (item.checked)
    out["checked"] = *item.checked;
  return out;
}

// Searches depth first and returns the first match in menu order, so with duplicate ids the
// earliest item wins. Separators, predefined items and submenus are not matched. The pointer leads
// into the vectors: it holds only while the menu's lock is kept and nothing is inserted or
// removed.
MenuItem *find_item(std::vector<MenuItem> &items, std::string_view id) {
  for (auto &item : items) {
    if (item.kind == MenuItem::Kind::item && item.id == id)
      return &item;
    if (item.kind == MenuItem::Kind::submenu)
      if (auto *found = find_item(item.children, id))
        return found;
  }
  return nullptr;
}

// Uses the same search order as find_item and takes out the first match only. A submenu that loses
// its last child stays in the menu.
bool remove_item(std::vector<MenuItem> &items, std::string_view id) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->kind == MenuItem::Kind::item && it->id == id) {
      // The erase invalidates the loop's iterator, so the function must return at once.
      items.erase(it);
      return true;
    }
    if (it->kind == MenuItem::Kind::submenu && remove_item(it->children, id))
      return true;
  }
  return false;
}

// Where page menus are installed in the application menu; main thread only.
struct Installed {
  // Weak references: installing a menu does not keep it alive. Once its last owner lets go, the
  // slot no longer locks and redraw leaves that part of the application menu as it finds it.
  std::weak_ptr<PageMenu> app_menu;
  std::weak_ptr<PageMenu> window_menu; // the application menu's "Window" submenu
  std::weak_ptr<PageMenu> help_menu;   // the application menu's "Help" submenu

  bool holds(const PageMenu *menu) const {
    for (const auto *slot : {&app_menu, &window_menu, &help_menu})
      if (auto held = slot->lock(); held && held.get() == menu)
        return true;
    return false;
  }
};

// Copies the items under the lock, so the result can be used without it. The mutex is not
// recursive, so a caller must not already hold it.
std::vector<MenuItem> items_of(PageMenu &menu) {
  std::lock_guard lock(menu.mutex);
  return menu.menu.items;
}

// Draws the application menu from the installed page menus, over the current one.
void redraw(App &app, const Installed &installed) {
  // Starting from the current menu keeps whatever no live page menu replaces. The application slot
  // goes first because it replaces the whole top level, including the submenus filled below.
  Menu menu = app.menu();
  if (auto page = installed.app_menu.lock())
    menu.items = items_of(*page);
  for (auto [slot, title] :
       {std::pair{&installed.window_menu, "Window"}, std::pair{&installed.help_menu, "Help"}}) {
    auto page = slot->lock();
    if (!page)
      continue;
    // Looked up afresh for each title, since the push_back below can move the items and leave an
    // older pointer dangling.
    auto *submenu = menu.submenu(title);
    if (submenu == nullptr) {
      menu.items.push_back(MenuItem::submenu(title, {}));
      submenu = &menu.items.back();
    }
    // The page's items replace the submenu's children entirely, even those that came with an
    // installed application menu.
    submenu->children = items_of(*page);
  }
  app.set_menu(std::move(menu));
}

// A chosen item: a check item's mark flips, then the item's action channel hears its id.
void chosen(PageMenu &menu, const std::string &id) {
  // The channel is copied out under the lock and used after its release, so the menu is not locked
  // during the send. The mark has already flipped by then, so a page that asks in reply reads the
  // new state.
  std::optional<Channel> action;
  {
    std::lock_guard lock(menu.mutex);
    if (auto *item = find_item(menu.menu.items, id); item && item->checked)
      item->checked = !*item->checked;
    if (auto it = menu.actions.find(id); it != menu.actions.end())
      action = it->second;
  }
  if (action)
    action->send(id);
}

// Besides creating and popping up menus, the commands come in three shapes, each registered by a
// helper: read only answers, edit also redraws if the menu is installed, and install fills a slot
// of Installed and redraws.
class MenuPlugin final : public Plugin {
public:
  MenuPlugin() : Plugin("menu") {
    add_command("menu:new", [](const Call &c, Responder r) {
      // Calling value() on anything but an object would throw, so missing arguments are treated
      // like a missing list and give an empty menu.
      auto built = build_items(c, c.args.is_object() ? c.args.value("items", json()) : json());
      if (!built)
        return r.err(built.error().message);
      auto menu = std::make_shared<PageMenu>();
      menu->menu.items = std::move(built->items);
      menu->actions = std::move(built->actions);
      r.ok(c.webview->resources().add(menu));
    });
    add_command("menu:create-default", [](const Call &c, Responder r) {
      auto menu = std::make_shared<PageMenu>();
      menu->menu = default_app_menu(c.app.definition().product_name);
      r.ok(c.webview->resources().add(menu));
    });
    edit("menu:append", [](const Call &c, PageMenu &m) -> Result<json> {
      return insert_items(c, m, std::nullopt);
    });
    edit("menu:prepend",
         [](const Call &c, PageMenu &m) -> Result<json> { return insert_items(c, m, 0); });
    edit("menu:insert", [](const Call &c, PageMenu &m) -> Result<json> {
      const auto position = position_arg(c.args);
      if (!position)
        return position.error();
      return insert_items(c, m, *position);
    });
    edit("menu:remove", [](const Call &c, PageMenu &m) -> Result<json> {
      const auto read = string_arg(c.args, "id");
      if (!read)
        return read.error();
      const std::string &id = *read;
      std::lock_guard lock(m.mutex);
      if (!remove_item(m.menu.items, id))
        return Error{"menu item not found: " + id};
      m.actions.erase(id);
      return json();
    });
    edit("menu:remove-at", [](const Call &c, PageMenu &m) -> Result<json> {
      const auto read = position_arg(c.args);
      if (!read)
        return read.error();
      const std::size_t position = *read;
      std::lock_guard lock(m.mutex);
      // Positions count top-level items only, separators included. With 3 items, 2 is the last
      // valid position and 3 is refused.
      if (position >= m.menu.items.size())
        return Error{"no menu item at position " + std::to_string(position)};
      // The description is the answer to the page. Both it and the id must be read before the
      // erase destroys the item.
      json removed = item_json(m.menu.items[position]);
      if (m.menu.items[position].kind == MenuItem::Kind::item)
        m.actions.erase(m.menu.items[position].id);
      m.menu.items.erase(m.menu.items.begin() + static_cast<std::ptrdiff_t>(position));
      return removed;
    });
    read("menu:items", [](const Call &, PageMenu &m) -> Result<json> {
      json items = json::array();
      std::lock_guard lock(m.mutex);
      for (const auto &item : m.menu.items)
        items.push_back(item_json(item));
      return items;
    });
    read("menu:get", [](const Call &c, PageMenu &m) -> Result<json> {
      const auto id = string_arg(c.args, "id");
      if (!id)
        return id.error();
      std::lock_guard lock(m.mutex);
      const auto *item = find_item(m.menu.items, *id);
      // An unknown id is answered with null here, whereas the commands built on with_item report
      // an error.
      return item ? item_json(*item) : json(nullptr);
    });
    read("menu:text", [](const Call &c, PageMenu &m) {
      std::lock_guard lock(m.mutex);
      return with_item(c, m, [](MenuItem &item) -> Result<json> { return json(item.text); });
    });
    read("menu:is-enabled", [](const Call &c, PageMenu &m) {
      std::lock_guard lock(m.mutex);
      return with_item(c, m, [](MenuItem &item) -> Result<json> { return json(item.enabled); });
    });
    read("menu:is-checked", [](const Call &c, PageMenu &m) {
      std::lock_guard lock(m.mutex);
      return with_item(c, m, [](MenuItem &item) -> Result<json> {
        if (!item.checked)
          return not_a_check_item(item);
        return json(*item.checked);
      });
    });
    edit("menu:set-text", [](const Call &c, PageMenu &m) -> Result<json> {
      auto text = string_arg(c.args, "text");
      if (!text)
        return text.error();
      std::lock_guard lock(m.mutex);
      return with_item(c, m, [&](MenuItem &item) -> Result<json> {
        item.text = std::move(*text);
        return json();
      });
    });
    edit("menu:set-enabled", [](const Call &c, PageMenu &m) -> Result<json> {
      const auto enabled = bool_arg(c.args, "enabled");
      if (!enabled)
        return enabled.error();
      std::lock_guard lock(m.mutex);
      return with_item(c, m, [&](MenuItem &item) -> Result<json> {
        item.enabled = *enabled;
        return json();
      });
    });
    edit("menu:set-accelerator", [](const Call &c, PageMenu &m) -> Result<json> {
      // Leaving the accelerator out sets it to the empty string, which item_json reports as null.
      auto accelerator = string_arg_or(c.args, "accelerator", "");
      if (!accelerator)
        return accelerator.error();
      std::lock_guard lock(m.mutex);
      return with_item(c, m, [&](MenuItem &item) -> Result<json> {
        item.accelerator = std::move(*accelerator);
        return json();
      });
    });
    edit("menu:set-checked", [](const Call &c, PageMenu &m) -> Result<json> {
      const auto checked = bool_arg(c.args, "checked");
      if (!checked)
        return checked.error();
      std::lock_guard lock(m.mutex);
      return with_item(c, m, [&](MenuItem &item) -> Result<json> {
        if (!item.checked)
          return not_a_check_item(item);
        item.checked = *checked;
        return json();
      });
    });
    // Nothing in the shell draws page-made images: the icon is accepted for an existing item and
    // not shown.
    read("menu:set-icon", [](const Call &c, PageMenu &m) {
      std::lock_guard lock(m.mutex);
      return with_item(c, m, [](MenuItem &) -> Result<json> { return json(); });
    });
    add_command("menu:popup", [installed = installed_](const Call &c, Responder r) {
      auto found = menu_of(c);
      if (!found)
        return r.err(found.error().message);
      auto menu = std::move(found.value());
      // The resource may be dropped before the choice; the callback keeps the actions alive. The
      // choice then goes on to the application-wide handlers, which already serve an installed
      // menu: it must not be chosen twice.
      // The answer comes once the menu has closed, after the choice's action has been heard, so
      // the page knows when the menu's actions can be let go.
      c.webview->popup_menu(
          items_menu(*menu),
          [menu, installed](const std::string &id) {
            // Decided when the choice is made, not when the popup opens, so a menu installed in
            // the meantime is still handled only once.
            if (!installed->holds(menu.get()))
              chosen(*menu, id);
          },
          [r] { r.ok(); });
    });
    install("menu:set-as-app-menu", &Installed::app_menu);
    // This desktop draws the application menu bar in every window, so a window menu is the
    // application menu.
    install("menu:set-as-window-menu", &Installed::app_menu);
    install("menu:set-as-app-window-menu", &Installed::window_menu);
    install("menu:set-as-app-help-menu", &Installed::help_menu);
  }

  Result<void> init(App &app, const nlohmann::json &) override {
    // Clicks on installed page menus reach the page's action channels.
    app.on_menu_event([installed = installed_](App &app, const MenuEvent &event) {
      for (const auto *slot :
           {&installed->app_menu, &installed->window_menu, &installed->help_menu}) {
        auto menu = slot->lock();
        if (!menu)
          continue;
        bool check_item = false;
        {
          std::lock_guard lock(menu->mutex);
          auto *item = find_item(menu->menu.items, event.id);
          if (item == nullptr)
            continue;
          // Noted while the lock is held and the pointer is valid. The block must end before
          // chosen runs, as that locks the same mutex.
          check_item = item->checked.has_value();
        }
        chosen(*menu, event.id);
        // A flipped mark is drawn once the click is over: never rebuild a menu bar in its own
        // click.
        if (check_item)
          app.run_on_main([app, installed]() mutable { redraw(app, *installed); });
        // The first slot whose menu has the id takes the event. Going on would flip a mark twice
        // when the same menu sits in two slots, leaving it unchanged.
        return;
      }
    });
    return {};
  }

private:
  using Operation = Result<json> (*)(const Call &, PageMenu &);

  static Menu items_menu(PageMenu &menu) {
    Menu shown;
    shown.items = items_of(menu);
    return shown;
  }

  // Finds the menu by the resource id in the call. The shared pointer keeps the menu alive while
  // the command works on it, even if the page drops the resource meanwhile.
  static Result<std::shared_ptr<PageMenu>> menu_of(const Call &c) {
    const auto rid = rid_arg(c.args);
    if (!rid)
      return rid.error();
    auto menu = c.webview->resources().get<PageMenu>(*rid);
    if (!menu)
      return Error{"menu not found: no menu is kept under this resource id"};
    return menu;
  }

  // `operation` on the item the call names by "id"; called with the menu's lock held.
  template <class F> static Result<json> with_item(const Call &c, PageMenu &m, F operation) {
    const auto id = string_arg(c.args, "id");
    if (!id)
      return id.error();
    auto *item = find_item(m.menu.items, *id);
    if (item == nullptr)
      return Error{"menu item not found: " + *id};
    return operation(*item);
  }

  static Error not_a_check_item(const MenuItem &item) {
    return Error{"menu item " + item.id + " is not a check item"};
  }

  // The call's "items" at `position` (at the end when there is none).
  static Result<json> insert_items(const Call &c, PageMenu &m,
                                   std::optional<std::size_t> position) {
    const auto items = value_arg(c.args, "items");
    if (!items)
      return items.error();
    // Items are read and their channels made before the lock is taken, so a bad item fails the
    // call with the menu unchanged.
    auto built = build_items(c, **items);
    if (!built)
      return built.error();
    std::lock_guard lock(m.mutex);
    // The end is computed under the lock, so an append cannot land before items another call has
    // just added. In a menu of 3 items, position 3 appends and 4 is refused.
    const auto at = position.value_or(m.menu.items.size());
    if (at > m.menu.items.size())
      return Error{"position " + std::to_string(at) + " is past the menu's end"};
    m.menu.items.insert(m.menu.items.begin() + static_cast<std::ptrdiff_t>(at),
                        std::make_move_iterator(built->items.begin()),
                        std::make_move_iterator(built->items.end()));
    // Runs only once the position is accepted. An id that already has a channel in this menu gets
    // the new one instead.
    for (auto &[id, channel] : built->actions)
      m.actions.insert_or_assign(id, channel);
    return json();
  }

  // Operation is a plain function pointer, so only lambdas without captures fit: what they need
  // must come from the call or the menu.
  void read(std::string op, Operation operation) {
    add_command(std::move(op), [operation](const Call &c, Responder r) {
      auto menu = menu_of(c);
      if (!menu)
        return r.err(menu.error().message);
      r.reply(operation(c, **menu));
    });
  }

  // An edit of an installed menu shows at once.
  void edit(std::string op, Operation operation) {
    add_command(std::move(op), [operation, installed = installed_](const Call &c, Responder r) {
      auto menu = menu_of(c);
      if (!menu)
        return r.err(menu.error().message);
      auto value = operation(c, **menu);
      // By now the operation has released the menu's lock, which redraw takes again. A failed edit
      // skips the redraw.
      if (value && installed->holds(menu->get())) {
        App app = c.app;
        redraw(app, *installed);
      }
      r.reply(value);
    });
  }

  // The pointer to member picks which slot of Installed to fill, so one helper serves them all.
  // The slot is set before the redraw, which reads it; a menu installed there earlier is
  // displaced.
  void install(std::string op, std::weak_ptr<PageMenu> Installed::*slot) {
    add_command(std::move(op), [slot, installed = installed_](const Call &c, Responder r) {
      auto menu = menu_of(c);
      if (!menu)
        return r.err(menu.error().message);
      (*installed).*slot = *menu;
      App app = c.app;
      redraw(app, *installed);
      r.ok();
    });
  }

  // Shared, not held by value: commands, the click handler and deferred redraws each keep a
  // reference, so the slots live as long as the last of them.
  std::shared_ptr<Installed> installed_ = std::make_shared<Installed>();
};

} // namespace

std::unique_ptr<Plugin> make_menu_plugin() { return std::make_unique<MenuPlugin>(); }

} // namespace shell::plugins
