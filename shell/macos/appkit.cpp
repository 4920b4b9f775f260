/*
 * Builds small NSObject, NSView, NSButton and NSWindow classes at run time through the Objective-C
 * runtime, and offers plain functions to create and drive their objects. Each object's state lives
 * in instance variables that the free functions below read and write by name, and most of the
 * public functions send a real message that the runtime dispatches to them. Frame changes,
 * full-screen switches and closing run synchronously and notify the window's delegate along the
 * way. Nothing is drawn. The classes must be registered before an object is made, which
 * make_window sees to.
 */
#include "shell/macos/appkit.hpp"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "shell/macos/objc.hpp"

namespace shell::macos {
namespace {

// An instance variable of `object` by name, as T. The classes here are all ours, so a missing
// variable is a programming error.
template <class T> T &ivar(id object, const char *name) {
  // The lookup includes superclasses, so `_frame` declared on NSView is found on an NSButton too.
  // T must match the type the variable was added with, since the cast checks nothing.
  Ivar found = class_getInstanceVariable(object_getClass(object), name);
  if (found == nullptr)
    throw std::logic_error(std::string("no instance variable ") + name);
  return *reinterpret_cast<T *>(reinterpret_cast<char *>(object) + ivar_getOffset(found));
}

SEL sel(const char *name) { return sel_registerName(name); }

void add_ivar(Class cls, const char *name, std::size_t size, const char *encoding) {
  // The 3 is the base-two logarithm of the alignment, so each variable starts on an 8-byte
  // boundary, the one-byte flags included. The runtime accepts new variables only between
  // allocating a class and registering it.
  if (!class_addIvar(cls, name, size, 3, encoding))
    throw std::logic_error(std::string("cannot add instance variable ") + name);
}

void add_method(Class cls, const char *name, IMP imp, const char *types) {
  if (!class_addMethod(cls, sel(name), imp, types))
    throw std::logic_error(std::string("cannot add method ") + name);
}

// --- NSObject ---

id object_alloc(id self, SEL) { return class_createInstance(reinterpret_cast<Class>(self), 0); }
id object_init(id self, SEL) { return self; }

// --- NSView ---

NSRect view_frame(id self, SEL) { return ivar<NSRect>(self, "_frame"); }
void view_set_frame(id self, SEL, NSRect frame) { ivar<NSRect>(self, "_frame") = frame; }
void view_set_frame_origin(id self, SEL, NSPoint origin) {
  ivar<NSRect>(self, "_frame").origin = origin;
}
id view_superview(id self, SEL) { return ivar<id>(self, "_superview"); }

// --- NSWindow ---

// AppKit sends optional delegate messages only to a delegate that answers them.
void tell_delegate(id window, const char *message) {
  // With no delegate, or one lacking the method, the notification is silently skipped. The window
  // itself is the message's only argument.
  id delegate = ivar<id>(window, "_delegate");
  SEL selector = sel(message);
  if (delegate != nil && class_respondsToSelector(object_getClass(delegate), selector))
    send(delegate, selector, window);
}

NSRect window_frame(id self, SEL) { return ivar<NSRect>(self, "_frame"); }

// The new frame is stored before the delegate hears of it, so a delegate that asks for the frame
// gets the new one. `before` has to be a copy, as `current` refers to the variable being
// overwritten. A change of both origin and size sends the move first, then the resize; an
// identical frame sends neither. The display flag is ignored.
void window_set_frame_display(id self, SEL, NSRect frame, signed char) {
  NSRect &current = ivar<NSRect>(self, "_frame");
  const NSRect before = current;
  current = frame;
  // The view that fills the window follows its size; the title bar keeps its own frame.
  if (id theme = ivar<id>(self, "_themeFrame"))
    ivar<NSRect>(theme, "_frame").size = frame.size;
  if (!(before.origin == frame.origin))
    tell_delegate(self, "windowDidMove:");
  if (!(before.size == frame.size))
    tell_delegate(self, "windowDidResize:");
}

id window_standard_button(id self, SEL, NSUInteger kind) {
  switch (kind) {
  case close_button:
    return ivar<id>(self, "_closeButton");
  case miniaturize_button:
    return ivar<id>(self, "_miniaturizeButton");
  case zoom_button:
    return ivar<id>(self, "_zoomButton");
  // Untitled windows also answer nil for the three known kinds, as their button variables were
  // never set.
  default:
    return nil;
  }
}

id window_delegate(id self, SEL) { return ivar<id>(self, "_delegate"); }
// Stores the bare pointer without retaining it, so the delegate must stay alive for as long as it
// is set here.
void window_set_delegate(id self, SEL, id delegate) { ivar<id>(self, "_delegate") = delegate; }

void window_toggle_full_screen(id self, SEL, id) {
  auto &full = ivar<signed char>(self, "_fullScreen");
  SEL set_frame_display = sel("setFrame:display:");
  if (!full) {
    tell_delegate(self, "windowWillEnterFullScreen:");
    // A refused entry still gets the will-enter message first, then the failure one; the frame and
    // the flag stay untouched.
    if (!ivar<signed char>(self, "_canEnterFullScreen")) {
      tell_delegate(self, "windowDidFailToEnterFullScreen:");
      return;
    }
    // Saved before the resize below overwrites it, since leaving full screen restores exactly this
    // frame.
    ivar<NSRect>(self, "_savedFrame") = ivar<NSRect>(self, "_frame");
    send(self, set_frame_display, screen_frame, static_cast<signed char>(1));
    // Set after the frame change, so move and resize messages sent while entering still see the
    // window as not full screen. While leaving, they still see it as full screen.
    full = 1;
    tell_delegate(self, "windowDidEnterFullScreen:");
    return;
  }
  tell_delegate(self, "windowWillExitFullScreen:");
  send(self, set_frame_display, ivar<NSRect>(self, "_savedFrame"), static_cast<signed char>(1));
  full = 0;
  tell_delegate(self, "windowDidExitFullScreen:");
}

void window_perform_close(id self, SEL, id) {
  id delegate = ivar<id>(self, "_delegate");
  SEL should_close = sel("windowShouldClose:");
  // A delegate that answers 0 keeps the window open and hears nothing more. Without a delegate, or
  // without this method on it, the window closes.
  if (delegate != nil && class_respondsToSelector(object_getClass(delegate), should_close) &&
      !send<signed char>(delegate, should_close, self))
    return;
  tell_delegate(self, "windowWillClose:");
  // Cleared last, so the window still counts as visible during windowWillClose:. The object itself
  // is not freed.
  ivar<signed char>(self, "_visible") = 0;
}

signed char window_is_visible(id self, SEL) { return ivar<signed char>(self, "_visible"); }

Class register_object() {
  Class cls = objc_allocateClassPair(Nil, "NSObject", 0);
  // A root class has to declare `isa` itself, and first, because the runtime reads an object's
  // class from its first word.
  add_ivar(cls, "isa", sizeof(Class), "#");
  // Class methods belong to the metaclass, which is the class of the class object.
  add_method(object_getClass(reinterpret_cast<id>(cls)), "alloc", as_imp(object_alloc), "@#:");
  add_method(cls, "init", as_imp(object_init), "@@:");
  objc_registerClassPair(cls);
  return cls;
}

void register_classes() {
  // Type encodings list the return type, then self (@) and the selector (:), then the arguments.
  // The getter therefore starts with the rectangle, and the setter starts with v for void and ends
  // with it.
  const std::string frame_getter = std::string(rect_encoding) + "@:";
  const std::string frame_setter = std::string("v@:") + rect_encoding;
  const std::string origin_setter = std::string("v@:") + point_encoding;

  Class object = objc_getClass("NSObject");
  // A process that already has an NSObject keeps it; a second class of that name could not be
  // registered.
  if (object == Nil)
    object = register_object();

  Class view = objc_allocateClassPair(object, "NSView", 0);
  add_ivar(view, "_frame", sizeof(NSRect), rect_encoding);
  add_ivar(view, "_superview", sizeof(id), "@");
  add_method(view, "frame", as_imp(view_frame), frame_getter.c_str());
  add_method(view, "setFrame:", as_imp(view_set_frame), frame_setter.c_str());
  add_method(view, "setFrameOrigin:", as_imp(view_set_frame_origin), origin_setter.c_str());
  add_method(view, "superview", as_imp(view_superview), "@@:");
  objc_registerClassPair(view);

  // Adds nothing of its own: frame and superview handling come from NSView, which is registered
  // first because it is the superclass.
  Class button = objc_allocateClassPair(view, "NSButton", 0);
  objc_registerClassPair(button);

  Class window = objc_allocateClassPair(object, "NSWindow", 0);
  add_ivar(window, "_frame", sizeof(NSRect), rect_encoding);
  add_ivar(window, "_savedFrame", sizeof(NSRect), rect_encoding);
  add_ivar(window, "_delegate", sizeof(id), "@");
  add_ivar(window, "_themeFrame", sizeof(id), "@");
  add_ivar(window, "_closeButton", sizeof(id), "@");
  add_ivar(window, "_miniaturizeButton", sizeof(id), "@");
  add_ivar(window, "_zoomButton", sizeof(id), "@");
  add_ivar(window, "_fullScreen", 1, "c");
  add_ivar(window, "_canEnterFullScreen", 1, "c");
  add_ivar(window, "_visible", 1, "c");
  add_method(window, "frame", as_imp(window_frame), frame_getter.c_str());
  add_method(window, "setFrame:display:", as_imp(window_set_frame_display),
             (frame_setter + "c").c_str());
  add_method(window, "standardWindowButton:", as_imp(window_standard_button), "@@:Q");
  add_method(window, "delegate", as_imp(window_delegate), "@@:");
  add_method(window, "setDelegate:", as_imp(window_set_delegate), "v@:@");
  add_method(window, "toggleFullScreen:", as_imp(window_toggle_full_screen), "v@:@");
  add_method(window, "performClose:", as_imp(window_perform_close), "v@:@");
  add_method(window, "isVisible", as_imp(window_is_visible), "c@:");
  objc_registerClassPair(window);
}

id make_view(const char *class_name, NSRect frame, id superview) {
  id view = send<id>(objc_getClass(class_name), sel("alloc"));
  view = send<id>(view, sel("init"));
  ivar<NSRect>(view, "_frame") = frame;
  ivar<id>(view, "_superview") = superview;
  return view;
}

} // namespace

void load_appkit() {
  static std::once_flag once;
  // Runs once even with several threads calling, since allocating a class whose name is taken
  // gives Nil.
  std::call_once(once, register_classes);
}

id make_window(NSRect frame, WindowStyle style) {
  load_appkit();
  id window = send<id>(send<id>(objc_getClass("NSWindow"), sel("alloc")), sel("init"));
  // Variables are written directly rather than through setFrame:display:, so building a window
  // sends no notifications.
  ivar<NSRect>(window, "_frame") = frame;
  ivar<signed char>(window, "_canEnterFullScreen") = style.can_enter_full_screen ? 1 : 0;
  ivar<signed char>(window, "_visible") = 1;
  const double width = frame.size.width;
  const double height = frame.size.height;
  id theme = make_view("NSView", {{0, 0}, frame.size}, nil);
  ivar<id>(window, "_themeFrame") = theme;
  // An untitled window has just its theme view and no buttons.
  if (!style.titled)
    return window;
  constexpr double title_bar = 28;
  // The y axis points up, so the bar sits at the top: in a window 600 high its origin is y = 572.
  // The nesting is theme view, container, title view, then buttons.
  id container = make_view("NSView", {{0, height - title_bar}, {width, title_bar}}, theme);
  id title_view = make_view("NSView", {{0, 0}, {width, title_bar}}, container);
  const char *slots[] = {"_closeButton", "_miniaturizeButton", "_zoomButton"};
  for (int i = 0; i < 3; ++i)
    ivar<id>(window, slots[i]) = make_view("NSButton", {{7.0 + 20.0 * i, 6}, {14, 16}}, title_view);
  return window;
}

// Works on views and windows alike, as both classes register a `frame` method.
NSRect frame_of(id view_or_window) { return send<NSRect>(view_or_window, sel("frame")); }
void set_frame(id view, NSRect frame) { send(view, sel("setFrame:"), frame); }
id superview_of(id view) { return send<id>(view, sel("superview")); }
id standard_button(id window, NSWindowButton kind) {
  return send<id>(window, sel("standardWindowButton:"), static_cast<NSUInteger>(kind));
}
id delegate_of(id window) { return send<id>(window, sel("delegate")); }
void set_window_frame(id window, NSRect frame) {
  send(window, sel("setFrame:display:"), frame, static_cast<signed char>(1));
}
void toggle_full_screen(id window) { send(window, sel("toggleFullScreen:"), id{nil}); }
// Reads the variable directly, because NSWindow registers no method for this flag here.
bool is_full_screen(id window) { return ivar<signed char>(window, "_fullScreen") != 0; }
void perform_close(id window) { send(window, sel("performClose:"), id{nil}); }
bool is_visible(id window) { return send<signed char>(window, sel("isVisible")) != 0; }

} // namespace shell::macos
