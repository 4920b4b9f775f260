/*
 * Converts what GDK and GTK report about monitors, the pointer and the theme into the shell's own
 * value types. The monitor queries differ in how they find a GdkMonitor and share one conversion.
 * Nothing is cached, so each call reflects the current state, and a missing display, window or
 * pointer becomes an empty result or an error.
 */
#include "displays.hpp"

#include <string_view>

#include "gobject_ptr.hpp"

namespace shell::gtk {

// GDK measures geometry in application pixels and gives the scale separately: a width of 1920 at
// scale 2 covers 3840 device pixels. A monitor without a model name gets an empty one.
Monitor describe_monitor(GdkMonitor *monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const char *model = gdk_monitor_get_model(monitor);
  return Monitor{model ? model : "",
                 {static_cast<double>(area.width), static_cast<double>(area.height)},
                 {static_cast<double>(area.x), static_cast<double>(area.y)},
                 static_cast<double>(gdk_monitor_get_scale_factor(monitor))};
}

std::vector<Monitor> list_monitors(GdkDisplay *display) {
  std::vector<Monitor> list;
  if (!display)
    return list;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i)
    if (GdkMonitor *monitor = gdk_display_get_monitor(display, i))
      list.push_back(describe_monitor(monitor));
  return list;
}

std::optional<Monitor> primary_monitor_of(GdkDisplay *display) {
  GdkMonitor *monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor)
    return std::nullopt;
  return describe_monitor(monitor);
}

std::optional<Monitor> monitor_of_widget(GtkWidget *widget) {
  GdkWindow *window = gtk_widget_get_window(widget);
  if (!window)
    return std::nullopt;
  GdkMonitor *monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), window);
  if (!monitor)
    return std::nullopt;
  return describe_monitor(monitor);
}

Result<Position> pointer_position(GdkDisplay *display) {
  // Each step passes a null on to the next, so one test covers a missing display, seat and
  // pointer.
  GdkSeat *seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer)
    return Error{"the display has no pointer"};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return Position{static_cast<double>(x), static_cast<double>(y)};
}

Theme theme_of(GtkSettings *settings) {
  if (!settings)
    return Theme::light;
  gboolean prefer_dark = FALSE;
  gchar *name = nullptr;
  // g_object_get hands out a copy of the string, which owned frees on return; the view below must
  // not outlive it.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  GCharPtr owned{name};
  const std::string_view theme = name ? name : "";
  // Only these endings count, in lower case: "Adwaita-dark" is dark, "Darkness" is not.
  const bool dark_name = theme.ends_with("-dark") || theme.ends_with(":dark");
  return prefer_dark || dark_name ? Theme::dark : Theme::light;
}

} // namespace shell::gtk
