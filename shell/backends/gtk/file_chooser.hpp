#pragma once
// The system's file chooser for opening and saving, answered from its response signal.

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/backend.hpp"

namespace shell::gtk {

// Shows the chooser over `parent` (may be null); `answer` gets the chosen paths, none when the
// chooser is cancelled or closed. A save asks before replacing an existing file.
void run_file_chooser(GtkWindow *parent, const FileDialog &dialog, bool save,
                      std::function<void(std::vector<std::string>)> answer);

// The folder to start in and the name to suggest, from a dialog's default path.
struct ChooserStart {
  std::string folder; // empty: the chooser's own choice
  std::string name;   // empty: none
};
ChooserStart chooser_start(const std::string &default_path, bool save);

} // namespace shell::gtk
