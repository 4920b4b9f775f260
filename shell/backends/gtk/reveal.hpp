#pragma once
// Showing an item in the user's file manager.

#include <functional>
#include <string>

#include "shell/result.hpp"

namespace shell::gtk {

// Asks the session's file manager to show the item at the absolute `path` selected in its folder;
// where no file manager answers on the session bus, opens the folder with its default handler.
// `done` runs on the main thread.
void reveal_in_file_manager(const std::string &path, std::function<void(Result<void>)> done);

} // namespace shell::gtk
