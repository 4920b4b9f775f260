#pragma once
// The backend for a real desktop: GTK 3 windows holding WebKitGTK web views.

#include <memory>

#include "shell/backend.hpp"

namespace shell::gtk {

// `argc`/`argv` are the process's arguments. Only a test build reads one of them: "--automation",
// given by the WebDriver service that starts the program, lets it drive the main web view.
std::unique_ptr<Backend> make_backend(int argc, char **argv);

} // namespace shell::gtk
