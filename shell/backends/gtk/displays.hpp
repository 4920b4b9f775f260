#pragma once
// What GDK knows of the screen: its displays, the pointer and the system's light or dark look.

#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "shell/result.hpp"
#include "shell/window.hpp"

namespace shell::gtk {

Monitor describe_monitor(GdkMonitor *monitor);
std::vector<Monitor> list_monitors(GdkDisplay *display);
std::optional<Monitor> primary_monitor_of(GdkDisplay *display);
// The display that holds most of `widget`'s window; none while the window is not realized.
std::optional<Monitor> monitor_of_widget(GtkWidget *widget);
Result<Position> pointer_position(GdkDisplay *display);
// Dark when the settings ask for the dark variant or name a dark theme ("Adwaita-dark").
Theme theme_of(GtkSettings *settings);

} // namespace shell::gtk
