// The window-button layout on the run-time AppKit model.

#include <gtest/gtest.h>

#include "layout.hpp"
#include "shell/macos/appkit.hpp"

namespace pelmora::traffic_light_positioner {
namespace {

using namespace shell::macos;

// What one layout pass left behind, copied out as plain numbers so that two passes can be
// compared. Index 0 is the close button, as in the values cast to NSWindowButton.
struct Laid {
  NSRect container;
  double x[3];
  double y[3];
};

// A window `height` points high whose buttons stand at `xs`, the close button `close_height` high.
id window_with(double height, const double (&xs)[3], double close_height) {
  id window = make_window({{100, 100}, {800, height}});
  for (int i = 0; i < 3; ++i) {
    id button = standard_button(window, static_cast<NSWindowButton>(i));
    NSRect frame = frame_of(button);
    frame.origin.x = xs[i];
    if (i == 0)
      frame.size.height = close_height;
    set_frame(button, frame);
  }
  return window;
}

Laid laid(id window) {
  Laid out{};
  id close = standard_button(window, close_button);
  // The container stands two levels above the close button, so this needs a window that has its
  // buttons.
  out.container = frame_of(superview_of(superview_of(close)));
  for (int i = 0; i < 3; ++i) {
    const NSRect frame = frame_of(standard_button(window, static_cast<NSWindowButton>(i)));
    out.x[i] = frame.origin.x;
    out.y[i] = frame.origin.y;
  }
  return out;
}

TEST(Layout, PlacesTheButtonsInATallerTitleBar) {
  struct Case {
    const char *name;
    double height;
    double xs[3];
    double close_height;
    NSRect container; // x and width as the model makes them
    double expected_x[3];
  };
  // The expected numbers follow from the inputs. The container is 19 higher than the close button
  // (16 gives 35, 22 gives 41), and its y is the window height less that: 600 - 35 = 565. The
  // first button goes to x 15 and the others follow at the distance between the first two: 33 - 9
  // = 24 gives 15, 39, 63. The third button's own x plays no part, so 80 still ends at 55.
  const Case cases[] = {
      {"buttons 20 apart", 600, {7, 27, 47}, 16, {{0, 565}, {800, 35}}, {15, 35, 55}},
      {"buttons 24 apart", 600, {9, 33, 57}, 16, {{0, 565}, {800, 35}}, {15, 39, 63}},
      {"the zoom button follows the measured spacing",
       600,
       {7, 27, 80},
       16,
       {{0, 565}, {800, 35}},
       {15, 35, 55}},
      {"a taller close button", 600, {7, 27, 47}, 22, {{0, 559}, {800, 41}}, {15, 35, 55}},
      {"a window 300 high", 300, {7, 27, 47}, 16, {{0, 265}, {800, 35}}, {15, 35, 55}},
      {"lower than the title bar: nothing is clamped",
       20,
       {7, 27, 47},
       16,
       {{0, -15}, {800, 35}},
       {15, 35, 55}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    id window = window_with(c.height, c.xs, c.close_height);
    position_traffic_lights(window);
    const Laid once = laid(window);
    EXPECT_EQ(once.container, c.container);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(once.x[i], c.expected_x[i]) << "button " << i;
      EXPECT_EQ(once.y[i], 6) << "button " << i;
    }
    // A second call changes nothing.
    position_traffic_lights(window);
    // The spacing is now taken from buttons already moved, 35 - 15 = 20, and must come out as
    // before.
    const Laid twice = laid(window);
    EXPECT_EQ(twice.container, once.container);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(twice.x[i], once.x[i]);
  }
}

TEST(Layout, AWindowWithoutButtonsIsLeftAlone) {
  id window = make_window({{0, 0}, {500, 400}}, {.titled = false});
  position_traffic_lights(window);
  // Confirms that the window really had no close button, so the call above met the case without
  // buttons.
  EXPECT_EQ(standard_button(window, close_button), nil);
  EXPECT_EQ(frame_of(window), (NSRect{{0, 0}, {500, 400}}));
  position_traffic_lights(nil); // a message to nil does nothing
}

} // namespace
} // namespace pelmora::traffic_light_positioner
