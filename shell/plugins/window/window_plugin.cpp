// Window operations for the page, always on the calling page's own window, and the "window-focus"
// event whenever a window gains focus.

#include "shell/plugins.hpp"

#include "args.hpp"
#include "shell/backend.hpp"
#include "shell/window.hpp"

namespace shell::plugins {
namespace {

// The window that holds the calling web view. The page does not name a window in its arguments, so
// it cannot reach another one through this. The call must carry a web view.
Window &window_of(const Call &c) { return c.webview->window(); }

nlohmann::json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }
nlohmann::json position_json(Position p) { return {{"x", p.x}, {"y", p.y}}; }

// No monitor becomes JSON null. A monitor with an empty name is still reported in full, with null
// for the name alone.
nlohmann::json monitor_json(const std::optional<Monitor> &m) {
  if (!m)
    return nullptr;
  return {{"name", m->name.empty() ? nlohmann::json(nullptr) : nlohmann::json(m->name)},
          {"size", size_json(m->size)},
          {"position", position_json(m->position)},
          {"scaleFactor", m->scale_factor}};
}

// Reads a required number as a double. A failed lookup passes its error on, and a value of another
// type gives an error naming the argument: {"x": "1"} yields "invalid args `x`: expected a
// number". Whole numbers are accepted as well as fractions.
Result<double> number_arg(const nlohmann::json &args, std::string_view name) {
  const auto value = value_arg(args, name);
  if (!value)
    return value.error();
  if (!(*value)->is_number())
    return invalid_arg(name, "a number");
  return (*value)->get<double>();
}

// A point on a display's right or bottom edge belongs to its neighbour.
bool holds(const Monitor &m, Position p) {
  // The lower bounds are inclusive and the upper ones exclusive, so displays that touch never both
  // claim a point. With a display 1920 wide at x = 0, 1919.5 is inside and 1920 is not.
  return p.x >= m.position.x && p.x < m.position.x + m.size.width && p.y >= m.position.y &&
         p.y < m.position.y + m.size.height;
}

// Registers its commands while it is constructed. Plain reads of the caller's window go through
// query(); commands that take arguments, change something, can fail or need the backend are added
// directly. Each handler replies on every path, as the page waits for an answer.
class WindowPlugin final : public Plugin {
public:
  WindowPlugin() : Plugin("window") {
    add_command("window:set-always-on-top", [](const Call &c, Responder r) {
      // The argument is checked first, so a bad value leaves the window as it was.
      const auto value = bool_arg(c.args, "value");
      if (!value)
        return r.err(value.error().message);
      window_of(c).set_always_on_top(*value);
      r.ok();
    });
    // The result is handed over whole, so a failure to start the drag reaches the page as an
    // error.
    add_command("window:start-dragging",
                [](const Call &c, Responder r) { r.reply(window_of(c).start_dragging()); });
    add_command("window:internal-toggle-maximize", [](const Call &c, Responder r) {
      window_of(c).toggle_maximize();
      r.ok();
    });
    add_command("window:list", [](const Call &c, Responder r) {
      nlohmann::json labels = nlohmann::json::array();
      // Goes over all of the application's windows, unlike the queries below, which read the
      // caller's alone.
      for (const auto &w : c.app.windows())
        labels.push_back(w->label());
      r.ok(std::move(labels));
    });
    query("window:title", [](Window &w) { return nlohmann::json(w.title()); });
    query("window:inner-size", [](Window &w) { return size_json(w.inner_size()); });
    query("window:inner-position", [](Window &w) { return position_json(w.inner_position()); });
    query("window:is-fullscreen", [](Window &w) { return nlohmann::json(w.is_fullscreen()); });
    query("window:is-maximized", [](Window &w) { return nlohmann::json(w.is_maximized()); });
    query("window:is-focused", [](Window &w) { return nlohmann::json(w.is_focused()); });
    query("window:is-decorated", [](Window &w) { return nlohmann::json(w.is_decorated()); });
    query("window:is-visible", [](Window &w) { return nlohmann::json(w.is_visible()); });
    query("window:is-always-on-top",
          [](Window &w) { return nlohmann::json(w.is_always_on_top()); });
    query("window:outer-size", [](Window &w) { return size_json(w.outer_size()); });
    query("window:outer-position", [](Window &w) { return position_json(w.outer_position()); });
    query("window:scale-factor", [](Window &w) { return nlohmann::json(w.scale_factor()); });
    query("window:is-minimized", [](Window &w) { return nlohmann::json(w.is_minimized()); });
    query("window:is-resizable", [](Window &w) { return nlohmann::json(w.is_resizable()); });
    query("window:is-maximizable", [](Window &w) { return nlohmann::json(w.is_maximizable()); });
    query("window:is-minimizable", [](Window &w) { return nlohmann::json(w.is_minimizable()); });
    query("window:is-closable", [](Window &w) { return nlohmann::json(w.is_closable()); });
    query("window:is-enabled", [](Window &w) { return nlohmann::json(w.is_enabled()); });
    query("window:current-monitor", [](Window &w) { return monitor_json(w.current_monitor()); });
    // Any theme other than dark is reported as "light".
    query("window:theme",
          [](Window &w) { return nlohmann::json(w.theme() == Theme::dark ? "dark" : "light"); });
    add_command("window:primary-monitor", [](const Call &c, Responder r) {
      r.ok(monitor_json(c.app.backend().primary_monitor()));
    });
    add_command("window:available-monitors", [](const Call &c, Responder r) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto &m : c.app.backend().monitors())
        list.push_back(monitor_json(m));
      r.ok(std::move(list));
    });
    add_command("window:monitor-from-point", [](const Call &c, Responder r) {
      const auto x = number_arg(c.args, "x");
      if (!x)
        return r.err(x.error().message);
      const auto y = number_arg(c.args, "y");
      if (!y)
        return r.err(y.error().message);
      const Position point{*x, *y};
      // The first match in the backend's order wins, which decides the answer when displays
      // overlap.
      for (const auto &m : c.app.backend().monitors())
        if (holds(m, point))
          return r.ok(monitor_json(m));
      // A point on no display is a successful call with a null value, not an error.
      r.ok(nullptr);
    });
    add_command("window:cursor-position", [](const Call &c, Responder r) {
      // The backend may be unable to tell the position; the page then gets its error text and no
      // made-up point.
      auto position = c.app.backend().cursor_position();
      if (!position)
        return r.err(position.error().message);
      r.ok(position_json(*position));
    });
  }

  // Adds one listener to each window as it becomes ready. Events other than gaining focus are
  // ignored, and the result of the emit is dropped on purpose.
  void window_ready(Window &window) override {
    window.on_event([](Window &w, const WindowEvent &event) {
      if (event.kind == WindowEvent::Kind::focused)
        (void)w.emit("window-focus", true); // the window is open: the application runs
    });
  }

private:
  // Takes a plain function pointer, so `read` must be a lambda without captures. The handler keeps
  // its own copy of the pointer, which stays valid after this call returns.
  void query(std::string op, nlohmann::json (*read)(Window &)) {
    add_command(std::move(op), [read](const Call &c, Responder r) { r.ok(read(window_of(c))); });
  }
};

} // namespace

std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

} // namespace shell::plugins
