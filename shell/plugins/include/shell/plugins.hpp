#pragma once
// The shell's plugin services, one constructor each. The names are what the page's operations start
// with ("store:set" goes to the plugin named "store").

#include <filesystem>
#include <memory>

#include "shell/plugin.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> make_fs_plugin(); // "fs"
// Reads below `resource_dir` ("$RESOURCE" in the scope) instead of the executable's folder.
std::unique_ptr<Plugin> make_fs_plugin(const std::filesystem::path &resource_dir);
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
// The page's app events (listen, unlisten, emit to all or to one page) and closing its resources.
std::unique_ptr<Plugin> make_core_plugin(); // "core": "event:*" and "resources:close"
// The application's name, version and identifier, and the shell's version.
std::unique_ptr<Plugin> make_app_plugin(); // "app"
// Base directories and string operations on paths.
std::unique_ptr<Plugin> make_path_plugin(); // "path"
// The web views' labels, place and size; the inspector in test builds.
std::unique_ptr<Plugin> make_webview_plugin(); // "webview"

} // namespace shell::plugins
