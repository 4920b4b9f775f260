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
template <class Read> auto read_or(std::string_view refusal, Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const ArgumentError &) {
    throw ArgumentError(std::string(refusal));
  }
}

std::string event_name(const Call &call) {
  const std::string refusal = call.op + " needs an event name";
  auto name = read_or(refusal, [&] { return string_arg(call.args, "event"); });
  if (name.empty())
    throw ArgumentError(refusal);
  return name;
}

class CorePlugin final : public Plugin {
public:
  CorePlugin() : Plugin("core") {
    add_command("event:listen",
                [](const Call &c, Responder r) { r.ok(c.app.listen(*c.webview, event_name(c))); });
    add_command("event:unlisten", [](const Call &c, Responder r) {
      const auto &id = read_or("event:unlisten needs a listener id",
                               [&]() -> const nlohmann::json & { return value_arg(c.args, "id"); });
      if (!id.is_number_unsigned())
        throw ArgumentError("event:unlisten needs a listener id");
      c.app.unlisten(*c.webview, id.get<std::uint64_t>());
      r.ok(nullptr);
    });
    add_command("event:emit", [](const Call &c, Responder r) {
      const auto event = event_name(c);
      c.app.emit(event, payload(c));
      r.ok(nullptr);
    });
    add_command("event:emit-to", [](const Call &c, Responder r) {
      const auto event = event_name(c);
      const std::string refusal = "event:emit-to needs a target label";
      auto target = read_or(refusal, [&] { return string_arg(c.args, "target"); });
      if (target.empty())
        throw ArgumentError(refusal);
      c.app.emit_to(target, event, payload(c));
      r.ok(nullptr);
    });
    add_command("resources:close", [](const Call &c, Responder r) {
      const auto rid =
          read_or("resources:close needs a resource id", [&] { return rid_arg(c.args); });
      if (!c.webview->resources().take(rid))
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
