// The file-system plugin is registered for its place in the list; nothing in this application calls
// it, so it offers the page no operation.

#include "shell/plugins.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<Plugin>("fs"); }

} // namespace shell::plugins
