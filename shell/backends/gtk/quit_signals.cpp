#include "quit_signals.hpp"

#include <utility>

#include <glib-unix.h>

namespace shell::gtk {
namespace {

gboolean ignore_signal(gpointer) { return G_SOURCE_CONTINUE; }

} // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit) : quit_(std::move(quit)) {
  for (std::size_t i = 0; i < quit_signals.size(); ++i) {
    watches_[i] = Watch{this, i};
    sources_[i] = g_unix_signal_add(quit_signals[i], &QuitOnSignals::on_signal, &watches_[i]);
  }
}

// GLib puts a signal back to its default action when its last source goes, and setting it to be
// ignored only after that would leave a moment in which the signal ends the program unwritten. So
// after a quit by signal the sources of the others stay, with a callback that needs nothing of
// this object: GLib's handler keeps catching them, and nothing comes of it.
QuitOnSignals::~QuitOnSignals() {
  for (std::size_t i = 0; i < quit_signals.size(); ++i) {
    if (sources_[i] == 0)
      continue;
    if (first_) {
      if (GSource *source = g_main_context_find_source_by_id(nullptr, sources_[i]))
        g_source_set_callback(source, &ignore_signal, nullptr, nullptr);
    } else {
      g_source_remove(sources_[i]);
    }
    sources_[i] = 0;
  }
}

gboolean QuitOnSignals::on_signal(gpointer data) {
  const auto *watch = static_cast<const Watch *>(data);
  QuitOnSignals &quitting = *watch->owner;
  if (quitting.first_)
    return G_SOURCE_CONTINUE; // caught, and so ignored
  quitting.first_ = watch->index;
  // Its source goes once this returns, and with it GLib's handler: a repeat ends the program.
  quitting.sources_[watch->index] = 0;
  quitting.quit_();
  return G_SOURCE_REMOVE;
}

} // namespace shell::gtk
