// Program launch: only "open with the default program" is offered, and only for addresses of the
// form <mailto:|tel:|http://|https://><word characters><at least one more character>.

#include "shell/plugins.hpp"

#include "args.hpp"
#include "launcher_rule.hpp"
#include "page_scripts.hpp"
#include "shell/backend.hpp"

namespace shell::plugins {
namespace {

class LauncherPlugin final : public Plugin {
public:
  LauncherPlugin() : Plugin("shell") {
    add_command("launcher:open", [](const Call &c, Responder r) {
      const auto path = string_arg(c.args, "path");
      if (!path)
        return r.err(path.error().message);
      const auto with = optional_string_arg(c.args, "with");
      if (!with)
        return r.err(with.error().message);
      if (*with || !may_launch(*path))
        return r.err("Not allowed to open path " + *path);
      r.reply(c.app.backend().open_uri(*path));
    });
  }

  std::vector<std::string> page_scripts() const override {
    return {std::string(launcher_link_click_script())};
  }
};

} // namespace

std::unique_ptr<Plugin> make_launcher_plugin() { return std::make_unique<LauncherPlugin>(); }

} // namespace shell::plugins
