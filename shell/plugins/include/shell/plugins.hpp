#pragma once
// The shell's plugin services, one constructor each. The names are what the page's operations start
// with ("store:set" goes to the plugin named "store").

#include <memory>

#include "shell/plugin.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> make_fs_plugin();       // "fs"
std::unique_ptr<Plugin> make_http_plugin();     // "http"
std::unique_ptr<Plugin> make_launcher_plugin(); // "shell": open with the default program
std::unique_ptr<Plugin> make_store_plugin();    // "store"
std::unique_ptr<Plugin> make_opener_plugin();   // "opener"
std::unique_ptr<Plugin> make_dialog_plugin();   // "dialog"
std::unique_ptr<Plugin> make_process_plugin();  // "process"

// Services of the shell itself rather than of the application's plugin list: window operations and
// the window-focus event, and the page's native menus.
std::unique_ptr<Plugin> make_window_plugin(); // "window"
std::unique_ptr<Plugin> make_menu_plugin();   // "menu"

} // namespace shell::plugins
