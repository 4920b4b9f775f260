#pragma once
// The Help menu and the routing of menu clicks to the page.

#include <string>

#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"

namespace pelmora_lib::menu {

// Replaces the default menu's Help submenu by "Help" > "Give Feedback" (id "give_feedback") and
// then registers handle_menu_event for every menu event of the application. A failed menu step is
// returned before the handler is registered.
shell::Result<void> setup_macos_menu(shell::App &app);

// "give_feedback" opens a mail to the support address; "delete-playlist-<id>" and
// "delete-channel-<id>" become the app events "delete-playlist" and "delete-channel" with <id> as a
// JSON string. Anything else is ignored, and so is every failure.
void handle_menu_event(shell::App &app, const shell::MenuEvent &event);

// "mailto:" followed by the support address (a build setting), nothing more.
std::string feedback_mail_url();

} // namespace pelmora_lib::menu
