// The page's native context menus: built from items the page sends, popped up at the pointer of the
// calling page's window. A chosen item goes to its own action channel, if it has one, and to the
// application-wide menu-event handlers.

#include "shell/plugins.hpp"

#include "args.hpp"
#include "shell/window.hpp"

#include <map>
#include <mutex>

namespace shell::plugins {
namespace {

struct PageMenu : Resource {
  std::mutex mutex;
  Menu menu;
  std::map<std::string, Channel> actions; // item id -> the page's action channel
};

void append_items(const Call &c, PageMenu &target, const nlohmann::json &items) {
  if (items.is_null())
    return;
  if (!items.is_array())
    throw ArgumentError("invalid args `items`: expected a list of menu items");
  Menu built;
  std::map<std::string, Channel> actions;
  for (const auto &item : items) {
    if (!item.is_object())
      throw ArgumentError("invalid args `items`: expected a list of menu items");
    if (item.value("separator", false)) {
      built.items.push_back(MenuItem::separator());
      continue;
    }
    auto entry = MenuItem::item(optional_string_arg(item, "id").value_or(""),
                                optional_string_arg(item, "text").value_or(""));
    if (auto enabled = optional_bool_arg(item, "enabled"))
      entry.enabled = *enabled;
    if (item.contains("action") && !item["action"].is_null()) {
      auto channel = c.channel(item["action"]);
      if (!channel)
        throw ArgumentError("invalid args `action`: expected a channel");
      actions.insert_or_assign(entry.id, *channel);
    }
    built.items.push_back(std::move(entry));
  }
  std::lock_guard lock(target.mutex);
  for (auto &item : built.items)
    target.menu.items.push_back(std::move(item));
  for (auto &[id, channel] : actions)
    target.actions.insert_or_assign(id, channel);
}

class MenuPlugin final : public Plugin {
public:
  MenuPlugin() : Plugin("menu") {
    add_command("menu:new", [](const Call &c, Responder r) {
      auto menu = std::make_shared<PageMenu>();
      append_items(c, *menu,
                   c.args.is_object() ? c.args.value("items", nlohmann::json()) : nlohmann::json());
      r.ok(c.webview->resources().add(menu));
    });
    add_command("menu:append", [](const Call &c, Responder r) {
      append_items(c, *menu_of(c), value_arg(c.args, "items"));
      r.ok();
    });
    add_command("menu:popup", [](const Call &c, Responder r) {
      auto menu = menu_of(c);
      Menu shown;
      {
        std::lock_guard lock(menu->mutex);
        shown = menu->menu;
      }
      // The resource may be dropped before the choice; the callback keeps the actions alive.
      c.webview->popup_menu(shown, [menu](const std::string &id) {
        std::optional<Channel> action;
        {
          std::lock_guard lock(menu->mutex);
          if (auto it = menu->actions.find(id); it != menu->actions.end())
            action = it->second;
        }
        if (action)
          action->send(id);
      });
      r.ok();
    });
  }

private:
  static std::shared_ptr<PageMenu> menu_of(const Call &c) {
    auto menu = c.webview->resources().get<PageMenu>(rid_arg(c.args));
    if (!menu)
      throw std::runtime_error("menu not found: no menu is kept under this resource id");
    return menu;
  }
};

} // namespace

std::unique_ptr<Plugin> make_menu_plugin() { return std::make_unique<MenuPlugin>(); }

} // namespace shell::plugins
