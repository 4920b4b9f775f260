// What the page may read about the application: the definition's version, product name and
// identifier, and the shell's own version.

#include "shell/plugins.hpp"

namespace shell::plugins {
namespace {

class AppPlugin final : public Plugin {
public:
  AppPlugin() : Plugin("app") {
    add_command("app:version",
                [](const Call &c, Responder r) { r.ok(c.app.definition().version); });
    add_command("app:name",
                [](const Call &c, Responder r) { r.ok(c.app.definition().product_name); });
    add_command("app:identifier",
                [](const Call &c, Responder r) { r.ok(c.app.definition().identifier); });
    add_command("app:shell-version", [](const Call &, Responder r) { r.ok(SHELL_VERSION); });
  }
};

} // namespace

std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }

} // namespace shell::plugins
