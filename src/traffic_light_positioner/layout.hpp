#pragma once
// The three window buttons' place: 15 points from the left edge of their view, one measured
// button spacing apart, in a title-bar container 19 points taller than the close button and
// flush with the window's top edge.

#include <objc/runtime.h>

namespace pelmora::traffic_light_positioner {

inline constexpr double button_inset = 15.0;
inline constexpr double title_bar_allowance = 19.0;

// Lays out the buttons of `ns_window`; a window without a close button is left as it is.
void position_traffic_lights(id ns_window);

} // namespace pelmora::traffic_light_positioner
