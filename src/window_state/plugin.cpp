/*
 * Keeps a record per window key and carries it between the window and the state file. init fills
 * records_ from the file, window_ready restores a followed window and then listens to its events,
 * on_window_event updates the record as the window moves, resizes or is asked to close, and save
 * refreshes the open windows' records and writes them all. followed_ holds what the events need
 * beside the record: the normal place and the events a restore expects. Both are used under
 * records_mutex_, and init must set path_ before a save.
 */
#include "plugin.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <source_location>
#include <system_error>
#include <tuple>
#include <utility>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/failure.hpp"
#include "shell/plugins/atomic_write.hpp"

namespace pelmora::window_state {
namespace {

using shell::Monitor;
using shell::Position;
using shell::Size;

// Rounds to the nearest whole number. NaN fails the comparison and gives 0, as negative values do;
// the upper bound comes before the cast, because casting a double that does not fit is undefined
// behaviour.
std::uint32_t to_u32(double v) {
  if (!(v > 0))
    return 0;
  return static_cast<std::uint32_t>(
      std::min(std::round(v), double(std::numeric_limits<std::uint32_t>::max())));
}

// NaN is taken out first: clamp would let it through to the cast, which is undefined for it.
std::int32_t to_i32(double v) {
  if (std::isnan(v))
    return 0;
  return static_cast<std::int32_t>(std::clamp(std::round(v),
                                              double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

// restore divides by this value, so a scale of zero, below zero or NaN is replaced by 1.
double scale_of(const shell::Window &window) {
  const double scale = window.scale_factor();
  return scale > 0 ? scale : 1.0;
}

// Left and top edges belong to the monitor, right and bottom ones to its neighbour.
bool holds(const Monitor &m, double x, double y) {
  return x >= m.position.x && x < m.position.x + m.size.width && y >= m.position.y &&
         y < m.position.y + m.size.height;
}

// The first monitor that holds a corner of the rectangle.
std::optional<Monitor> monitor_for(const std::vector<Monitor> &monitors, Position at, Size size) {
  // The order of the monitors decides, not that of the corners: a rectangle that spans two
  // monitors goes to the one listed first, even if its top left corner is on the other.
  for (const auto &m : monitors)
    for (auto [x, y] :
         {std::pair{at.x, at.y}, std::pair{at.x + size.width, at.y},
          std::pair{at.x, at.y + size.height}, std::pair{at.x + size.width, at.y + size.height}})
      if (holds(m, x, y))
        return m;
  return std::nullopt;
}

// Null for a window that the definition does not list; clamped then applies no configured limits.
const shell::WindowConfig *config_of(const shell::App &app, std::string_view label) {
  for (const auto &config : app.definition().windows)
    if (config.label == label)
      return &config;
  return nullptr;
}

// A saved size within the window's limits and no larger than the monitor it goes to: a file
// written on a larger display, or by hand, must not give a window that cannot be handled.
Size clamped(Size size, const shell::WindowConfig *config, const std::optional<Monitor> &monitor) {
  // The monitor's cap comes first and the configured minimum after it, so the minimum wins: a
  // saved width of 3000 on a monitor 1920 wide with a minimum of 2000 gives 2000. The minimum also
  // wins over a smaller maximum.
  if (monitor && monitor->size.width > 0 && monitor->size.height > 0) {
    size.width = std::min(size.width, monitor->size.width);
    size.height = std::min(size.height, monitor->size.height);
  }
  if (config) {
    if (config->max_width)
      size.width = std::min(size.width, *config->max_width);
    if (config->max_height)
      size.height = std::min(size.height, *config->max_height);
    if (config->min_width)
      size.width = std::max(size.width, *config->min_width);
    if (config->min_height)
      size.height = std::max(size.height, *config->min_height);
  }
  size.width = std::max(size.width, 1.0);
  size.height = std::max(size.height, 1.0);
  return size;
}

// The window's inner size and its place in physical pixels, the record's units on any display.
std::pair<std::uint32_t, std::uint32_t> physical_size(const shell::Window &window) {
  // A window 800 units wide at scale 1.25 is recorded as 1000 pixels.
  const Size inner = window.inner_size();
  const double scale = scale_of(window);
  return {to_u32(inner.width * scale), to_u32(inner.height * scale)};
}

std::pair<std::int32_t, std::int32_t> place_of(const shell::Window &window) {
  const Position at = window.position();
  const double scale = scale_of(window);
  return {to_i32(at.x * scale), to_i32(at.y * scale)};
}

// Where a window with this record stands when it is in its normal mode.
std::pair<std::int32_t, std::int32_t> normal_place_of(const WindowRecord &r) {
  return r.maximized ? std::pair{r.prev_x, r.prev_y} : std::pair{r.x, r.y};
}

// Full screen, or on its way into full screen or maximized: the window's place and size are not
// those it returns to, nor those of the mode it is headed for.
bool away_from_normal(const shell::Window &window) {
  return window.is_fullscreen() || window.is_changing_mode();
}

// The four modes, each under its flag.
void record_modes(WindowRecord &record, const shell::Window &window, std::uint32_t state_flags,
                  bool maximized, bool fullscreen) {
  if (state_flags & flags::maximized)
    record.maximized = maximized;
  if (state_flags & flags::fullscreen)
    record.fullscreen = fullscreen;
  if (state_flags & flags::decorations)
    record.decorated = window.is_decorated();
  if (state_flags & flags::visible)
    record.visible = window.is_visible();
}

// A first record, made when there is none to keep values from. Aspects whose flag is off keep the
// defaults of WindowRecord, and prev_x and prev_y do so whatever the flags.
WindowRecord record_from_window(const shell::Window &window, std::uint32_t state_flags) {
  WindowRecord record;
  if (state_flags & flags::size)
    std::tie(record.width, record.height) = physical_size(window);
  if (state_flags & flags::position)
    std::tie(record.x, record.y) = place_of(window);
  record_modes(record, window, state_flags,
               (state_flags & flags::maximized) && window.is_maximized(), window.is_fullscreen());
  return record;
}

// Updates an existing record. The modes are written in any case; size and place are written just
// for a window in its normal mode, so one that closes maximized, minimized or in full screen keeps
// the size it had recorded before.
void refresh(WindowRecord &record, const shell::Window &window, std::uint32_t state_flags,
             std::pair<std::int32_t, std::int32_t> normal_place) {
  // A maximize or full screen on its way counts as made: the window manager may map a window
  // restored maximized a moment before it marks it so.
  const bool changing = window.is_changing_mode();
  // Asked under the size and position flags too, because a maximized window must not have its size
  // or place taken below, even when the mode itself is not recorded.
  const bool maximized = (state_flags & (flags::size | flags::position | flags::maximized)) &&
                         (changing ? record.maximized : window.is_maximized());
  const bool minimized = (state_flags & (flags::size | flags::position)) && window.is_minimized();
  record_modes(record, window, state_flags, maximized,
               changing ? record.fullscreen : window.is_fullscreen());
  // A maximized record is placed at (prev_x, prev_y) before it is maximized again.
  if (maximized && (state_flags & flags::position))
    std::tie(record.prev_x, record.prev_y) = normal_place;
  if (maximized || minimized || away_from_normal(window))
    return;
  if (state_flags & flags::size) {
    // A window that reports no size keeps the one recorded before.
    if (const auto [width, height] = physical_size(window); width > 0 && height > 0)
      std::tie(record.width, record.height) = std::pair{width, height};
  }
  if (state_flags & flags::position)
    std::tie(record.x, record.y) = place_of(window);
}

// A missing or null "flags" means the fallback. A negative number, a fraction or a value above 32
// bits, such as 4294967296, is an error and is not cut down to fit.
shell::Result<std::uint32_t> flags_arg(const nlohmann::json &args, std::uint32_t fallback) {
  if (!args.is_object() || !args.contains("flags") || args["flags"].is_null())
    return fallback;
  const auto &value = args["flags"];
  if (!value.is_number_unsigned() ||
      value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return shell::Error{"invalid args `flags`: expected an unsigned 32-bit integer"};
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// Holds the flag true for a scope and clears it on every way out, exceptions included. It writes
// false and does not put back the former value, so two marks on one flag must not overlap;
// restore_mutex_ sees to that. A copy would clear the flag too early, hence no copying.
class RestoringMark {
public:
  explicit RestoringMark(std::atomic<bool> &flag) : flag_(flag) { flag_ = true; }
  ~RestoringMark() { flag_ = false; }
  RestoringMark(const RestoringMark &) = delete;
  RestoringMark &operator=(const RestoringMark &) = delete;

private:
  std::atomic<bool> &flag_;
};

} // namespace

Plugin::Plugin(Settings settings) : shell::Plugin("window-state"), settings_(std::move(settings)) {
  add_command("window-state:filename",
              [this](const shell::Call &, shell::Responder r) { r.ok(file_name()); });
  add_command("window-state:save", [this](const shell::Call &c, shell::Responder r) {
    const auto state_flags = flags_arg(c.args, settings_.state_flags);
    if (!state_flags)
      return r.err(state_flags.error().message);
    // save takes the App by non-const reference and the call is const, so a local copy is passed.
    shell::App app = c.app;
    r.reply(save(app, *state_flags));
  });
  add_command("window-state:restore", [this](const shell::Call &c, shell::Responder r) {
    if (!c.args.is_object() || !c.args.contains("label") || !c.args["label"].is_string())
      return r.err("invalid args `label`: expected a string");
    const auto label = c.args["label"].get<std::string>();
    const auto state_flags = flags_arg(c.args, settings_.state_flags);
    if (!state_flags)
      return r.err(state_flags.error().message);
    auto window = c.app.window(label);
    if (!window)
      return r.err("window not found: " + label);
    r.reply(restore(*window, *state_flags));
  });
}

std::string Plugin::file_name() const {
  return settings_.file_name.value_or(std::string(default_file_name));
}

shell::Result<void> Plugin::init(shell::App &app, const nlohmann::json &) {
  // Set before anything else, since the clean-up, the read below and every later save work on this
  // path.
  path_ = app.paths().config / file_name();
  // Left by an exit write that a kill cut short; nothing writes the file before this.
  shell::plugins::remove_stale_temporaries(path_);
  try {
    // Malformed text gives no value and throws nothing, so records_ stays as it was, just as with
    // the exception below.
    if (auto read = parse_records(shell::plugins::read_whole_file(path_))) {
      std::lock_guard lock(records_mutex_);
      records_ = std::move(*read);
    }
  } catch (const std::system_error &) {
    // No file yet, or one that cannot be read: the windows open as the definition makes them.
  }
  return {};
}

// The deny list has the last word: the filter is not asked about a label on it. Without a filter
// every other label is followed.
bool Plugin::follows(std::string_view label) const {
  if (settings_.denylist.contains(label))
    return false;
  return !settings_.filter || settings_.filter(label);
}

// Labels that the mapper turns into the same key share one record and one entry in followed_.
std::string Plugin::key_for(std::string_view label) const {
  return settings_.label_mapper ? settings_.label_mapper(label) : std::string(label);
}

void Plugin::window_ready(shell::Window &window) {
  const std::string &label = window.label();
  if (!follows(label))
    return;
  if (!settings_.skip_initial_restore.contains(label))
    (void)restore(window, settings_.state_flags); // what was applied stays; the rest is left
  {
    std::lock_guard lock(records_mutex_);
    const std::string key = key_for(label);
    // Makes sure that both entries exist before events arrive, also when the restore was skipped.
    // Entries that restore has made are left alone, so the place and size it expects to hear about
    // are kept.
    const WindowRecord &record = records_.try_emplace(key).first->second;
    followed_.try_emplace(key, Followed{normal_place_of(record), {}, {}});
  }
  // The handler keeps a bare pointer to the plugin, which must therefore outlive the window's
  // events. It is attached after the restore.
  window.on_event([this](shell::Window &w, const shell::WindowEvent &e) { on_window_event(w, e); });
}

shell::Result<void> Plugin::restore(shell::Window &window, std::uint32_t state_flags) {
  if (window.backend() == nullptr)
    return shell::Error{"the window is closed"};
  // The order matters: the mark is set with restore_mutex_ held and before records_mutex_ is
  // taken. A move or resize event raised by the calls below sees the mark and returns before it
  // would lock records_mutex_, which this thread already holds. On return the locks and the mark
  // go in reverse order.
  std::lock_guard restoring(restore_mutex_);
  RestoringMark mark(restoring_);
  std::lock_guard lock(records_mutex_);
  const std::string key = key_for(window.label());
  bool show = true;
  Followed &followed = followed_[key];
  // Drops what an earlier restore still expected. The present place stands as the normal one
  // unless a saved place is applied below.
  followed = Followed{place_of(window), {}, {}};
  auto found = records_.find(key);
  // A record equal to the default counts as none: window_ready makes such a record for a window it
  // does not restore. It is then replaced by one taken from the window.
  if (found != records_.end() && found->second != WindowRecord{}) {
    const WindowRecord &r = found->second;
    // The record is in physical pixels, the window's calls in its own units.
    const double scale = scale_of(window);
    // 1600 recorded pixels become 800 units at scale 2.
    const Size saved{r.width / scale, r.height / scale};
    auto logical = [scale](std::pair<std::int32_t, std::int32_t> place) {
      return Position{place.first / scale, place.second / scale};
    };
    if (state_flags & flags::decorations)
      window.set_decorated(r.decorated);
    std::optional<Monitor> target;
    if (state_flags & flags::position) {
      // The monitor is looked up by (x, y), where the window was last seen, though a maximized one
      // is then placed at its normal place. If no monitor holds a corner, as when a display is
      // gone, the window stays where it is.
      target = monitor_for(window.app().backend().monitors(), logical({r.x, r.y}), saved);
      if (target) {
        followed.normal_place = normal_place_of(r);
        window.set_position(logical(followed.normal_place));
        followed.placed_at = followed.normal_place;
      }
    }
    if (state_flags & flags::size) {
      // Without a restored place the size is capped by the monitor that the window is on now.
      if (!target)
        target = window.current_monitor();
      const Size size = clamped(saved, config_of(window.app(), window.label()), target);
      window.set_inner_size(size);
      // The clamped size, in the window's units, is what the resize event will report; the saved
      // one may be larger.
      followed.sized_to = size;
    }
    // Follows the place and size, so that they are what the window returns to. A record that is
    // not maximized leaves the window's mode alone, whereas full screen below is set both ways.
    if ((state_flags & flags::maximized) && r.maximized)
      window.maximize();
    if (state_flags & flags::fullscreen)
      window.set_fullscreen(r.fullscreen);
    show = r.visible;
  } else {
    records_[key] = record_from_window(window, state_flags);
  }
  // Comes last, so a window created hidden appears with its place, size and mode already
  // requested. A record marked not visible does not hide the window; it is just not shown here.
  if ((state_flags & flags::visible) && show) {
    window.show();
    window.set_focus();
  }
  return {};
}

void Plugin::on_window_event(shell::Window &window, const shell::WindowEvent &event) {
  using Kind = shell::WindowEvent::Kind;
  const std::uint32_t state_flags = settings_.state_flags;
  switch (event.kind) {
  case Kind::moved: {
    if (!(state_flags & flags::position) || restoring_ || window.is_minimized())
      return;
    const auto place = place_of(window);
    const bool maximized = window.is_maximized();
    const bool away = away_from_normal(window);
    std::lock_guard lock(records_mutex_);
    const std::string key = key_for(window.label());
    Followed &followed = followed_[key];
    // The expected place is used up by the first move event, whether it matches or not. After a
    // restore to (100, 200) an event for (100, 200) is dropped, as recording it would overwrite
    // prev_x and prev_y; any other place is treated as a real move.
    if (followed.placed_at) {
      const bool placing = *followed.placed_at == place;
      followed.placed_at.reset();
      if (placing)
        return;
    }
    if (away)
      return;
    auto &record = records_[key];
    // From a normal place of (100, 100), maximizing to (0, 0) records (0, 0) with (100, 100) as
    // the previous place. Moving back to (100, 100) in normal mode then records that place, with
    // (0, 0) as the previous one.
    if (maximized) {
      // However many places maximizing passes through, un-maximizing returns to the normal one.
      std::tie(record.prev_x, record.prev_y) = followed.normal_place;
    } else {
      record.prev_x = record.x;
      record.prev_y = record.y;
      followed.normal_place = place;
    }
    std::tie(record.x, record.y) = place;
    return;
  }
  case Kind::resized: {
    if (!(state_flags & flags::size) || restoring_ || window.is_minimized())
      return;
    // Without decorations or resizing, a window that fills the screen was sized, not maximized.
    if (window.is_maximized() && window.is_decorated() && window.is_resizable())
      return;
    const Size inner = window.inner_size();
    const auto size = physical_size(window);
    const bool away = away_from_normal(window);
    std::lock_guard lock(records_mutex_);
    const std::string key = key_for(window.label());
    Followed &followed = followed_[key];
    // Works once, like the expected place above, but with a tolerance: a request for 800.4
    // answered by 800 is the restore's own event, while 802 is a new size and is recorded.
    if (followed.sized_to) {
      // The system sizes in whole units.
      const bool sizing = std::abs(followed.sized_to->width - inner.width) < 1 &&
                          std::abs(followed.sized_to->height - inner.height) < 1;
      followed.sized_to.reset();
      if (sizing)
        return;
    }
    if (away)
      return;
    std::tie(records_[key].width, records_[key].height) = size;
    return;
  }
  // save refreshes just the windows that the application still lists, so a window that closes
  // earlier has its last state taken here.
  case Kind::close_requested: {
    std::lock_guard lock(records_mutex_);
    const std::string key = key_for(window.label());
    refresh(records_[key], window, state_flags, followed_[key].normal_place);
    return;
  }
  default:
    return;
  }
}

shell::Result<void> Plugin::save(shell::App &app, std::uint32_t state_flags) {
  // Held through the write as well, so the file matches the records and two saves cannot overlap.
  // Windows without a record are passed over, while records without an open window are written
  // unchanged.
  std::lock_guard lock(records_mutex_);
  for (const auto &window : app.windows()) {
    if (!follows(window->label()))
      continue;
    const std::string key = key_for(window->label());
    auto found = records_.find(key);
    if (found == records_.end())
      continue;
    auto followed = followed_.find(key);
    refresh(found->second, *window, state_flags,
            followed != followed_.end() ? followed->second.normal_place
                                        : normal_place_of(found->second));
  }
  try {
    shell::plugins::write_file_atomically(path_, format_records(records_));
  } catch (const std::system_error &e) {
    return shell::Error{e.what()};
  }
  return {};
}

void Plugin::on_exit(shell::App &app) {
  if (auto saved = save(app, settings_.state_flags); !saved)
    shell::report_failure("unable to save the window state", saved.error().message,
                          std::source_location::current());
}

// Returns a copy made under the lock, so the caller can read it while events go on changing the
// records.
Records Plugin::records() const {
  std::lock_guard lock(records_mutex_);
  return records_;
}

} // namespace pelmora::window_state
