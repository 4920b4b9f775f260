#pragma once
// A small stand-in for the parts of AppKit that window code drives, made as real run-time classes
// on GCC's libobjc: NSObject (+alloc, -init), NSView (frame, superview), NSButton, and NSWindow
// (frame, delegate, the three standard buttons, resizing, full screen and closing, each reported
// to the delegate as AppKit does).
//
// Delegate messages carry the window as their one object argument, and go only to a delegate
// whose class answers them. All of it is for the main thread.

#include <objc/runtime.h>

namespace shell::macos {

struct NSPoint {
  double x = 0;
  double y = 0;
  bool operator==(const NSPoint &) const = default;
};
struct NSSize {
  double width = 0;
  double height = 0;
  bool operator==(const NSSize &) const = default;
};
struct NSRect {
  NSPoint origin;
  NSSize size;
  bool operator==(const NSRect &) const = default;
};
using NSUInteger = unsigned long;

// The kinds that -standardWindowButton: takes.
enum NSWindowButton : NSUInteger { close_button = 0, miniaturize_button = 1, zoom_button = 2 };

// Type encodings of the structures, as the run time records them.
inline constexpr const char *rect_encoding = "{NSRect={NSPoint=dd}{NSSize=dd}}";
inline constexpr const char *point_encoding = "{NSPoint=dd}";

// Registers the four classes with the run time; later calls do nothing.
void load_appkit();

struct WindowStyle {
  // A titled window has a title bar and the three buttons; an untitled one has neither.
  bool titled = true;
  // Whether an attempt to enter full screen succeeds.
  bool can_enter_full_screen = true;
};

// A new window of `frame` (screen coordinates, origin at the bottom left). Its title bar is a
// container 28 points high at the top of the window, holding a view that holds the buttons, each
// 14 x 16 points at x 7, 27 and 47. Loads the classes when needed. Never released.
id make_window(NSRect frame, WindowStyle style = {});

// Messages of the model, for callers that drive a window as a user or the system would.
NSRect frame_of(id view_or_window);
void set_frame(id view, NSRect frame);
id superview_of(id view);
id standard_button(id window, NSWindowButton kind);
id delegate_of(id window);
// -setFrame:display: on a window: the delegate hears windowDidMove: and windowDidResize:.
void set_window_frame(id window, NSRect frame);
// -toggleFullScreen:: will-enter, then did-enter (or did-fail-to-enter); will-exit, then
// did-exit. The frame changes in between, which the delegate hears as a resize.
void toggle_full_screen(id window);
bool is_full_screen(id window);
// -performClose:: asks windowShouldClose:, and on YES closes (windowWillClose:).
void perform_close(id window);
bool is_visible(id window);

// The screen that full screen fills.
inline constexpr NSRect screen_frame{{0, 0}, {1440, 900}};

} // namespace shell::macos
