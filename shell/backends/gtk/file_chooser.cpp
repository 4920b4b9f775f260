/*
 * Shows GTK's native file chooser without blocking and delivers the result through a callback. The
 * starting folder and name are worked out from the default path first, then the chooser is shown
 * and the function returns. The response handler later collects the paths, releases the chooser
 * and calls back. The chooser and the callback's holder stay alive on their own until that
 * response.
 */
#include "file_chooser.hpp"

#include <filesystem>
#include <utility>

#include "gobject_ptr.hpp"

namespace shell::gtk {
namespace {

// Carries the callback through the signal's untyped data pointer; allocated in run_file_chooser
// and freed by on_response.
struct Pending {
  std::function<void(std::vector<std::string>)> answer;
};

void on_response(GtkNativeDialog *chooser, gint response, gpointer data) {
  // Takes ownership at once, so the holder is freed on every way out. This handler must therefore
  // run only once per chooser.
  std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList *chosen = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    for (GSList *it = chosen; it; it = it->next)
      paths.emplace_back(static_cast<const char *>(it->data));
    // Both the list and its strings belong to the caller; the paths were copied out above.
    g_slist_free_full(chosen, g_free);
  }
  g_object_unref(chooser); // the reference taken at creation
  if (pending->answer)
    pending->answer(std::move(paths));
}

} // namespace

// For "/home/u/notes.txt" in an existing "/home/u", a save starts in that folder and suggests
// "notes.txt", while an open uses the folder only. A bare "notes.txt" has no parent and gives just
// the name. An existing directory is the folder itself, with no name.
ChooserStart chooser_start(const std::string &default_path, bool save) {
  if (default_path.empty())
    return {};
  const std::filesystem::path path = default_path;
  // With an error code, a missing or unreadable path counts as no directory instead of throwing.
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    return {path.string(), ""};
  ChooserStart start;
  const auto parent = path.parent_path();
  if (!parent.empty() && std::filesystem::is_directory(parent, error))
    start.folder = parent.string();
  if (save)
    start.name = path.filename().string();
  return start;
}

void run_file_chooser(GtkWindow *parent, const FileDialog &dialog, bool save,
                      std::function<void(std::vector<std::string>)> answer) {
  // save wins over directory: a save dialog ignores the request for folders.
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (save)
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
  else if (dialog.directory)
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const char *title =
      dialog.title.empty() ? (save ? "Save File" : "Open File") : dialog.title.c_str();
  GtkFileChooserNative *chooser =
      gtk_file_chooser_native_new(title, parent, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser *files = GTK_FILE_CHOOSER(chooser);
  // Limits the choice to local files, which have the plain paths that on_response collects.
  gtk_file_chooser_set_local_only(files, TRUE);
  gtk_file_chooser_set_select_multiple(files, !save && dialog.multiple);
  if (save)
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  for (const auto &filter : dialog.filters) {
    GtkFileFilter *made = gtk_file_filter_new(); // floating: the chooser takes it
    gtk_file_filter_set_name(made, filter.name.c_str());
    // "png" becomes the pattern "*.png", while "*" stays as it is and matches every file.
    for (const auto &extension : filter.extensions)
      gtk_file_filter_add_pattern(made, extension == "*" ? "*" : ("*." + extension).c_str());
    gtk_file_chooser_add_filter(files, made);
  }
  const ChooserStart start = chooser_start(dialog.default_path, save);
  if (!start.folder.empty())
    gtk_file_chooser_set_current_folder(files, start.folder.c_str());
  // The name is filled only for a save, the kind of chooser in which GTK allows a suggested name.
  if (!start.name.empty())
    gtk_file_chooser_set_current_name(files, start.name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), new Pending{std::move(answer)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace shell::gtk
