// Opening addresses with the system's default handler, for the page (within the opener's scope) and
// for native code (Help > Give Feedback).

#include "shell/plugins/opener.hpp"

#include <filesystem>

#include "args.hpp"
#include "page_scripts.hpp"
#include "shell/backend.hpp"
#include "shell/plugins.hpp"

namespace shell::plugins {

OpenerPlugin::OpenerPlugin() : Plugin("opener") {
  add_command("opener:open-url", [this](const Call &c, Responder r) {
    const auto read_url = string_arg(c.args, "url");
    if (!read_url)
      return r.err(read_url.error().message);
    const std::string &url = *read_url;
    const auto read_with = optional_string_arg(c.args, "with");
    if (!read_with)
      return r.err(read_with.error().message);
    const std::optional<std::string> &with = *read_with;
    const auto &grants = c.app.definition().grants;
    if (!grants)
      return r.err("Not allowed to open url " + url);
    if (auto refused = check_opener_scope(*grants, url, with))
      return r.err(*refused);
    if (with)
      return r.err("Not allowed to open url " + url + " with " + *with);
    App app = c.app;
    r.reply(open_url(app, url));
  });
  // Only shows where an item lies; nothing is opened or run, so the address scope has no say.
  add_command("opener:reveal-item-in-dir", [](const Call &c, Responder r) {
    const auto read = string_arg(c.args, "path");
    if (!read)
      return r.err(read.error().message);
    const std::filesystem::path path = *read;
    if (!path.is_absolute())
      return r.err("the path to reveal must be absolute: " + path.string());
    std::error_code error;
    const auto item = std::filesystem::canonical(path, error);
    if (error)
      return r.err("cannot reveal " + path.string() + ": " + error.message());
    c.app.backend().reveal_item(item.string(), [r](Result<void> done) { r.reply(done); });
  });
}

Result<void> OpenerPlugin::open_url(App &app, const std::string &url) const {
  return app.backend().open_uri(url);
}

std::vector<std::string> OpenerPlugin::page_scripts() const {
  return {std::string(opener_link_click_script())};
}

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

} // namespace shell::plugins
