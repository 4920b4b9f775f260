#include "menu.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/failure.hpp"
#include "shell/plugins/opener.hpp"

#ifndef PELMORA_SUPPORT_EMAIL
#error "PELMORA_SUPPORT_EMAIL must be set by the build"
#endif

namespace pelmora_lib::menu {
namespace {

constexpr std::string_view give_feedback_id = "give_feedback";
constexpr std::string_view delete_playlist_prefix = "delete-playlist-";
constexpr std::string_view delete_channel_prefix = "delete-channel-";

// The collection id travels unchanged; bytes that are not UTF-8 become U+FFFD only inside the JSON
// text, since a JSON string cannot hold them.
void emit_id(shell::App &app, std::string_view event, std::string_view id) {
  try {
    const nlohmann::json payload = std::string(id);
    app.emit(event, nlohmann::json::parse(
                        payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  } catch (const std::exception &) {
    // Emitting is fire-and-forget.
  }
}

} // namespace

std::string feedback_mail_url() { return std::string("mailto:") + PELMORA_SUPPORT_EMAIL; }

shell::Result<void> setup_macos_menu(shell::App &app) {
  shell::Menu menu = app.menu();
  if (menu.items.empty())
    shell::expect_present<shell::Menu>(nullptr);

  // The shell's menu model gives submenus no ids of their own: its default Help submenu is the
  // top-level submenu titled "Help".
  auto help = std::find_if(menu.items.begin(), menu.items.end(), [](const shell::MenuItem &item) {
    return item.kind == shell::MenuItem::Kind::submenu && item.text == "Help";
  });
  if (help != menu.items.end())
    menu.items.erase(help);
  menu.items.push_back(shell::MenuItem::submenu(
      "Help", {shell::MenuItem::item(std::string(give_feedback_id), "Give Feedback")}));
  app.set_menu(std::move(menu));

  app.on_menu_event(
      [](shell::App &handle, const shell::MenuEvent &event) { handle_menu_event(handle, event); });
  return {};
}

void handle_menu_event(shell::App &app, const shell::MenuEvent &event) {
  auto opener = app.plugin<shell::plugins::OpenerPlugin>("opener");
  const std::string_view id = event.id;

  if (id.size() == give_feedback_id.size()) {
    if (id == give_feedback_id && opener)
      (void)opener->open_url(app, feedback_mail_url());
    return;
  }
  if (id.size() >= delete_playlist_prefix.size() && id.starts_with(delete_playlist_prefix)) {
    emit_id(app, "delete-playlist", id.substr(delete_playlist_prefix.size()));
    return;
  }
  if (id.size() >= delete_channel_prefix.size() && id.starts_with(delete_channel_prefix)) {
    emit_id(app, "delete-channel", id.substr(delete_channel_prefix.size()));
    return;
  }
}

} // namespace pelmora_lib::menu
