// Native message and question dialogs. The answer comes later through the backend; the main thread
// and the page keep running meanwhile.

#include "shell/plugins.hpp"

#include "args.hpp"
#include "shell/backend.hpp"

namespace shell::plugins {
namespace {

// Reads the members that the three message commands share. Only `message` is required; the first
// bad member ends the reading with its error, so no dialog is shown for a partly valid call.
Result<MessageDialog> dialog_of(const nlohmann::json &args) {
  MessageDialog d;
  auto message = string_arg(args, "message");
  if (!message)
    return message.error();
  d.message = std::move(*message);
  auto title = string_arg_or(args, "title", "");
  if (!title)
    return title.error();
  d.title = std::move(*title);
  const auto kind = string_arg_or(args, "kind", "info");
  if (!kind)
    return kind.error();
  if (*kind == "info")
    d.kind = MessageDialog::Kind::info;
  else if (*kind == "warning")
    d.kind = MessageDialog::Kind::warning;
  else if (*kind == "error")
    d.kind = MessageDialog::Kind::error;
  else
    return invalid_arg("kind", "\"info\", \"warning\" or \"error\"");
  // The pointers lead into `d`, so each label text lands in its own field. A missing label is
  // stored as empty text, which dialog:ask later replaces with its own wording.
  for (auto [name, label] :
       {std::pair{"okLabel", &d.ok_label}, std::pair{"cancelLabel", &d.cancel_label}}) {
    auto text = string_arg_or(args, name, "");
    if (!text)
      return text.error();
    *label = std::move(*text);
  }
  return d;
}

// An entry that is no object is refused as lacking `name`, since the reader treats both alike. An
// empty list of extensions is accepted and passed on as it is.
Result<FileFilter> filter_of(const nlohmann::json &entry) {
  FileFilter filter;
  auto name = string_arg(entry, "name");
  if (!name)
    return name.error();
  filter.name = std::move(*name);
  const auto extensions = value_arg(entry, "extensions");
  if (!extensions)
    return extensions.error();
  if (!(*extensions)->is_array())
    return invalid_arg("extensions", "a list of texts");
  for (const auto &extension : **extensions) {
    if (!extension.is_string())
      return invalid_arg("extensions", "a list of texts");
    filter.extensions.push_back(extension.get<std::string>());
  }
  return filter;
}

// Everything here is optional, so a call without arguments gives a dialog with empty texts and no
// filters. One bad filter refuses the whole call.
Result<FileDialog> file_dialog_of(const nlohmann::json &args, bool save) {
  FileDialog d;
  for (auto [name, text] :
       {std::pair{"title", &d.title}, std::pair{"defaultPath", &d.default_path}}) {
    auto read = string_arg_or(args, name, "");
    if (!read)
      return read.error();
    *text = std::move(*read);
  }
  // A save dialog does not read `multiple` or `directory`: even a wrongly typed value there goes
  // unnoticed, and the fields keep their defaults.
  if (!save) {
    for (auto [name, flag] :
         {std::pair{"multiple", &d.multiple}, std::pair{"directory", &d.directory}}) {
      auto read = bool_arg_or(args, name, false);
      if (!read)
        return read.error();
      *flag = *read;
    }
  }
  if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
    if (!it->is_array())
      return invalid_arg("filters", "a list");
    for (const auto &entry : *it) {
      auto filter = filter_of(entry);
      if (!filter)
        return filter.error();
      d.filters.push_back(std::move(*filter));
    }
  }
  return d;
}

// Each command reads its arguments first and answers at once with an error if they are bad.
// Otherwise it hands the dialog to the backend with a callback that answers the page. The callback
// holds its own copy of the responder, because the command may have returned long before the user
// decides.
class DialogPlugin final : public Plugin {
public:
  DialogPlugin() : Plugin("dialog") {
    add_command("dialog:confirm", [](const Call &c, Responder r) {
      auto d = dialog_of(c.args);
      if (!d)
        return r.err(d.error().message);
      c.app.backend().confirm(*d, [r](bool yes) { r.ok(yes); });
    });
    add_command("dialog:ask", [](const Call &c, Responder r) {
      auto read = dialog_of(c.args);
      if (!read)
        return r.err(read.error().message);
      MessageDialog &d = *read;
      // Also replaces a label the page gave as "", since empty and missing look the same by now.
      // This is the only difference from dialog:confirm, which passes empty labels on to the
      // backend.
      if (d.ok_label.empty())
        d.ok_label = "Yes";
      if (d.cancel_label.empty())
        d.cancel_label = "No";
      c.app.backend().confirm(d, [r](bool yes) { r.ok(yes); });
    });
    add_command("dialog:message", [](const Call &c, Responder r) {
      auto d = dialog_of(c.args);
      if (!d)
        return r.err(d.error().message);
      // The page gets its answer when the backend calls back, and that answer carries no value.
      c.app.backend().message(*d, [r] { r.ok(); });
    });
    // Answers null for a cancel, else one path, or a list of paths when several may be picked.
    add_command("dialog:open", [](const Call &c, Responder r) {
      const auto d = file_dialog_of(c.args, false);
      if (!d)
        return r.err(d.error().message);
      // Copied out because `d` is a local of this command and may be gone when the callback runs.
      const bool multiple = d->multiple;
      c.app.backend().open_file(*d, [r, multiple](std::vector<std::string> paths) {
        if (paths.empty())
          return r.ok(nullptr);
        // The form follows what was asked for, not how many were picked: with `multiple` set, a
        // single choice still arrives as a list of one.
        if (multiple)
          return r.ok(nlohmann::json(paths));
        r.ok(paths.front());
      });
    });
    add_command("dialog:save", [](const Call &c, Responder r) {
      const auto d = file_dialog_of(c.args, true);
      if (!d)
        return r.err(d.error().message);
      c.app.backend().save_file(*d, [r](std::optional<std::string> path) {
        // An absent path is answered as null, the same sign of a cancel that dialog:open gives.
        r.ok(path ? nlohmann::json(*path) : nlohmann::json(nullptr));
      });
    });
  }
};

} // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

} // namespace shell::plugins
