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
  }
};

} // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

} // namespace shell::plugins
