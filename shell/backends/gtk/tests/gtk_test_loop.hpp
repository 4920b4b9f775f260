#pragma once
// Driving the GTK main loop from a test: run it until something shows up, and find what did.

#include <chrono>

#include <gtk/gtk.h>

namespace shell::gtk::testing {

template <class Pred> bool pump_until(Pred done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// The last visible top-level window of the given type, if one is showing.
inline GtkWidget *visible_toplevel(GType type) {
  GtkWidget *found = nullptr;
  GList *toplevels = gtk_window_list_toplevels();
  for (GList *l = toplevels; l; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(toplevels);
  return found;
}

} // namespace shell::gtk::testing
