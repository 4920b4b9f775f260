// Window operations for the page, always on the calling page's own window, and the "window-focus"
// event whenever a window gains focus.

#include "shell/plugins.hpp"

#include "args.hpp"
#include "shell/window.hpp"

namespace shell::plugins {
namespace {

Window &window_of(const Call &c) { return c.webview->window(); }

nlohmann::json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }
nlohmann::json position_json(Position p) { return {{"x", p.x}, {"y", p.y}}; }

class WindowPlugin final : public Plugin {
public:
  WindowPlugin() : Plugin("window") {
    add_command("window:set-always-on-top", [](const Call &c, Responder r) {
      window_of(c).set_always_on_top(bool_arg(c.args, "value"));
      r.ok();
    });
    add_command("window:start-dragging",
                [](const Call &c, Responder r) { r.reply(window_of(c).start_dragging()); });
    add_command("window:internal-toggle-maximize", [](const Call &c, Responder r) {
      window_of(c).toggle_maximize();
      r.ok();
    });
    add_command("window:list", [](const Call &c, Responder r) {
      nlohmann::json labels = nlohmann::json::array();
      for (const auto &w : c.app.windows())
        labels.push_back(w->label());
      r.ok(std::move(labels));
    });
    query("window:title", [](Window &w) { return nlohmann::json(w.title()); });
    query("window:inner-size", [](Window &w) { return size_json(w.inner_size()); });
    query("window:inner-position", [](Window &w) { return position_json(w.position()); });
    query("window:is-fullscreen", [](Window &w) { return nlohmann::json(w.is_fullscreen()); });
    query("window:is-maximized", [](Window &w) { return nlohmann::json(w.is_maximized()); });
    query("window:is-focused", [](Window &w) { return nlohmann::json(w.is_focused()); });
    query("window:is-decorated", [](Window &w) { return nlohmann::json(w.is_decorated()); });
    query("window:is-visible", [](Window &w) { return nlohmann::json(w.is_visible()); });
    query("window:is-always-on-top",
          [](Window &w) { return nlohmann::json(w.is_always_on_top()); });
  }

  void window_ready(Window &window) override {
    window.on_event([](Window &w, const WindowEvent &event) {
      if (event.kind == WindowEvent::Kind::focused)
        w.emit("window-focus", true);
    });
  }

private:
  void query(std::string op, nlohmann::json (*read)(Window &)) {
    add_command(std::move(op), [read](const Call &c, Responder r) { r.ok(read(window_of(c))); });
  }
};

} // namespace

std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

} // namespace shell::plugins
