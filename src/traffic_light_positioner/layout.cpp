/*
 * Resizes and moves the view two levels above the close button, then moves the three buttons along
 * x. The button sizes and the spacing are read from the views on each call, so a repeated call
 * after a resize gives the same row again.
 */
#include "layout.hpp"

#include "shell/macos/appkit.hpp"
#include "shell/macos/objc.hpp"

namespace pelmora::traffic_light_positioner {

using shell::macos::NSPoint;
using shell::macos::NSRect;
using shell::macos::NSUInteger;
using shell::macos::send;

void position_traffic_lights(id ns_window) {
  static SEL const standard_button = sel_registerName("standardWindowButton:");
  static SEL const superview = sel_registerName("superview");
  static SEL const frame = sel_registerName("frame");
  static SEL const set_frame = sel_registerName("setFrame:");
  static SEL const set_frame_origin = sel_registerName("setFrameOrigin:");

  const id buttons[] = {send<id>(ns_window, standard_button, NSUInteger{0}),
                        send<id>(ns_window, standard_button, NSUInteger{1}),
                        send<id>(ns_window, standard_button, NSUInteger{2})};
  // Without a close button there is neither a spacing to measure nor a title bar to find.
  if (buttons[0] == nil)
    return;
  const id title_bar = send<id>(send<id>(buttons[0], superview), superview);

  const double title_bar_height = send<NSRect>(buttons[0], frame).size.height + title_bar_allowance;
  NSRect container = send<NSRect>(title_bar, frame);
  const NSRect window = send<NSRect>(ns_window, frame);
  container.size.height = title_bar_height;
  // AppKit's y axis points up, so the origin is the container's lower edge: a 16-point close
  // button gives a height of 35, and in a 300-point window the container starts at 265.
  container.origin.y = window.size.height - title_bar_height;
  send(title_bar, set_frame, container);

  // Measured before the loop, because the loop moves the two buttons it is measured from.
  const double spacing =
      send<NSRect>(buttons[1], frame).origin.x - send<NSRect>(buttons[0], frame).origin.x;
  for (int i = 0; i < 3; ++i) {
    const NSRect button = send<NSRect>(buttons[i], frame);
    send(buttons[i], set_frame_origin, NSPoint{button_inset + i * spacing, button.origin.y});
  }
}

} // namespace pelmora::traffic_light_positioner
