#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <functional>
#include <optional>

#include <glib.h>

namespace shell::gtk {

// The signals by which a desktop session (log out, shut down), `kill` or Ctrl+C in a terminal end
// the program.
inline constexpr std::array quit_signals = {SIGTERM, SIGHUP, SIGINT};

// While the default main loop runs, each of the quit signals ends the program as its own quit
// does: `quit` is called once, so the loop ends and the exit hooks run after it. Once that has
// begun, a repeat of the same signal (a second Ctrl+C, a second kill) ends the program at once,
// with the signal's default action; the others are ignored from then on, since a session that ends
// sends SIGHUP right after SIGTERM.
class QuitOnSignals {
public:
  explicit QuitOnSignals(std::function<void()> quit);
  ~QuitOnSignals();
  QuitOnSignals(const QuitOnSignals &) = delete;
  QuitOnSignals &operator=(const QuitOnSignals &) = delete;

private:
  struct Watch {
    QuitOnSignals *owner = nullptr;
    std::size_t index = 0;
  };
  static gboolean on_signal(gpointer data);

  std::function<void()> quit_;
  std::array<guint, quit_signals.size()> sources_{};
  std::array<Watch, quit_signals.size()> watches_{};
  std::optional<std::size_t> first_;
};

} // namespace shell::gtk
