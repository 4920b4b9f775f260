// Ending and restarting the application for the page. Both run the plugins' exit hooks first (the
// stores are written, the window state is kept).

#include "shell/plugins.hpp"

#include "args.hpp"

#include <limits>

namespace shell::plugins {
namespace {

class ProcessPlugin final : public Plugin {
public:
  ProcessPlugin() : Plugin("process") {
    add_command("process:restart", [](const Call &c, Responder r) {
      // Returns only when the new process could not be started.
      auto result = c.app.restart();
      r.reply(result);
    });
    add_command("process:exit", [](const Call &c, Responder r) {
      int code = 0;
      if (c.args.is_object() && c.args.contains("code") && !c.args["code"].is_null()) {
        const auto &v = c.args["code"];
        if (!v.is_number_integer() || v.get<std::int64_t>() < std::numeric_limits<int>::min() ||
            v.get<std::int64_t>() > std::numeric_limits<int>::max())
          return r.err(invalid_arg("code", "an integer").message);
        code = v.get<int>();
      }
      r.ok();
      c.app.exit(code);
    });
  }
};

} // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

} // namespace shell::plugins
