// The page's own events and resources: listening for app events, emitting them to every page or
// to one, and closing a resource the page was given.

#include <cstdint>
#include <string>

#include "args.hpp"
#include "shell/plugins.hpp"
#include "shell/window.hpp"

namespace shell::plugins {
namespace {

// The texts the page has always been given for these calls, whatever the reader says.
template <class T> Result<T> or_refuse(Result<T> read, std::string_view refusal) {
  if (!read)
    return Error{std::string(refusal)};
  return read;
}

// A text argument that must not be empty.
Result<std::string> label_arg(const Call &call, std::string_view name, std::string_view refusal) {
  auto text = or_refuse(string_arg(call.args, name), refusal);
  if (text && text->empty())
    return Error{std::string(refusal)};
  return text;
}

Result<std::string> event_name(const Call &call) {
  return label_arg(call, "event", call.op + " needs an event name");
}

class CorePlugin final : public Plugin {
public:
  CorePlugin() : Plugin("core") {
    add_command("event:listen", [](const Call &c, Responder r) {
      const auto event = event_name(c);
      if (!event)
        return r.err(event.error().message);
      r.ok(c.app.listen(*c.webview, *event));
    });
    add_command("event:unlisten", [](const Call &c, Responder r) {
      const std::string refusal = "event:unlisten needs a listener id";
      const auto id = or_refuse(value_arg(c.args, "id"), refusal);
      if (!id || !(*id)->is_number_unsigned())
        return r.err(refusal);
      c.app.unlisten(*c.webview, (*id)->get<std::uint64_t>());
      r.ok(nullptr);
    });
    add_command("event:emit", [](const Call &c, Responder r) {
      const auto event = event_name(c);
      if (!event)
        return r.err(event.error().message);
      c.app.emit(*event, payload(c));
      r.ok(nullptr);
    });
    add_command("event:emit-to", [](const Call &c, Responder r) {
      const auto event = event_name(c);
      if (!event)
        return r.err(event.error().message);
      const auto target = label_arg(c, "target", "event:emit-to needs a target label");
      if (!target)
        return r.err(target.error().message);
      c.app.emit_to(*target, *event, payload(c));
      r.ok(nullptr);
    });
    add_command("resources:close", [](const Call &c, Responder r) {
      const auto rid = or_refuse(rid_arg(c.args), "resources:close needs a resource id");
      if (!rid)
        return r.err(rid.error().message);
      if (!c.webview->resources().take(*rid))
        return r.err("resource not found: no resource is kept under this id");
      r.ok(nullptr);
    });
  }

private:
  // Missing or not an object: the event carries null.
  static nlohmann::json payload(const Call &c) {
    if (!c.args.is_object())
      return nullptr;
    return c.args.value("payload", nlohmann::json());
  }
};

} // namespace

std::unique_ptr<Plugin> make_core_plugin() { return std::make_unique<CorePlugin>(); }

} // namespace shell::plugins
