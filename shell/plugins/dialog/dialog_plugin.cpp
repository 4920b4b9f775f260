// Native message and question dialogs. The answer comes later through the backend; the main thread
// and the page keep running meanwhile.

#include "shell/plugins.hpp"

#include "args.hpp"
#include "shell/backend.hpp"

namespace shell::plugins {
namespace {

MessageDialog dialog_of(const nlohmann::json &args) {
  MessageDialog d;
  d.message = string_arg(args, "message");
  d.title = optional_string_arg(args, "title").value_or("");
  const auto kind = optional_string_arg(args, "kind").value_or("info");
  if (kind == "info")
    d.kind = MessageDialog::Kind::info;
  else if (kind == "warning")
    d.kind = MessageDialog::Kind::warning;
  else if (kind == "error")
    d.kind = MessageDialog::Kind::error;
  else
    throw ArgumentError("invalid args `kind`: expected \"info\", \"warning\" or \"error\"");
  d.ok_label = optional_string_arg(args, "okLabel").value_or("");
  d.cancel_label = optional_string_arg(args, "cancelLabel").value_or("");
  return d;
}

FileDialog file_dialog_of(const nlohmann::json &args, bool save) {
  FileDialog d;
  d.title = optional_string_arg(args, "title").value_or("");
  d.default_path = optional_string_arg(args, "defaultPath").value_or("");
  if (!save) {
    d.multiple = optional_bool_arg(args, "multiple").value_or(false);
    d.directory = optional_bool_arg(args, "directory").value_or(false);
  }
  if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
    if (!it->is_array())
      throw ArgumentError("invalid args `filters`: expected a list");
    for (const auto &entry : *it) {
      FileFilter filter;
      filter.name = string_arg(entry, "name");
      const auto &extensions = value_arg(entry, "extensions");
      if (!extensions.is_array())
        throw ArgumentError("invalid args `extensions`: expected a list of texts");
      for (const auto &extension : extensions) {
        if (!extension.is_string())
          throw ArgumentError("invalid args `extensions`: expected a list of texts");
        filter.extensions.push_back(extension.get<std::string>());
      }
      d.filters.push_back(std::move(filter));
    }
  }
  return d;
}

class DialogPlugin final : public Plugin {
public:
  DialogPlugin() : Plugin("dialog") {
    add_command("dialog:confirm", [](const Call &c, Responder r) {
      c.app.backend().confirm(dialog_of(c.args), [r](bool yes) { r.ok(yes); });
    });
    add_command("dialog:ask", [](const Call &c, Responder r) {
      MessageDialog d = dialog_of(c.args);
      if (d.ok_label.empty())
        d.ok_label = "Yes";
      if (d.cancel_label.empty())
        d.cancel_label = "No";
      c.app.backend().confirm(d, [r](bool yes) { r.ok(yes); });
    });
    add_command("dialog:message", [](const Call &c, Responder r) {
      c.app.backend().message(dialog_of(c.args), [r] { r.ok(); });
    });
    // Answers null for a cancel, else one path, or a list of paths when several may be picked.
    add_command("dialog:open", [](const Call &c, Responder r) {
      const FileDialog d = file_dialog_of(c.args, false);
      const bool multiple = d.multiple;
      c.app.backend().open_file(d, [r, multiple](std::vector<std::string> paths) {
        if (paths.empty())
          return r.ok(nullptr);
        if (multiple)
          return r.ok(nlohmann::json(paths));
        r.ok(paths.front());
      });
    });
    add_command("dialog:save", [](const Call &c, Responder r) {
      c.app.backend().save_file(file_dialog_of(c.args, true), [r](std::optional<std::string> path) {
        r.ok(path ? nlohmann::json(*path) : nlohmann::json(nullptr));
      });
    });
  }
};

} // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

} // namespace shell::plugins
