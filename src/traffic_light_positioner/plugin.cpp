/*
 * Builds an Objective-C class at run time for each NSWindow and installs its one instance as the
 * window's delegate. Setup takes the variables and methods from two tables, registers the class,
 * fills the instance and hands it to the window last. From then on a window message enters one of
 * the `on_` functions, which finds the window object through `app_box`, does its layout or event
 * work, and ends in `forward`, which finds the earlier delegate through `super_delegate`. The
 * variables must be added before the class is registered and filled before the delegate is
 * installed, since the functions read them without a check.
 */
#include "plugin.hpp"

#include <algorithm>
#include <cstring>
#include <source_location>

#include <sodium.h>

#include "layout.hpp"
#include "shell/failure.hpp"
#include "shell/macos/appkit.hpp"
#include "shell/macos/objc.hpp"

namespace pelmora::traffic_light_positioner {
namespace {

using shell::macos::as_imp;
using shell::macos::NSUInteger;
using shell::macos::send;

// The heap block behind `app_box`: the window object, kept for the life of the process.
using WindowBox = std::shared_ptr<shell::Window>;

// Finds the variable by name in the object's class and reinterprets the bytes at its offset as T.
// The name must be one listed in `instance_variables` and T must be the pointer type that setup
// stored there, because neither is checked here.
template <class T> T read_ivar(id object, const char *name) {
  Ivar ivar = class_getInstanceVariable(object_getClass(object), name);
  return *reinterpret_cast<T *>(reinterpret_cast<char *>(object) + ivar_getOffset(ivar));
}

// Writes a pointer-wide variable after checking its recorded type encoding.
void write_ivar(id object, const char *name, const char *encoding, void *value) {
  Ivar ivar = class_getInstanceVariable(object_getClass(object), name);
  if (ivar == nullptr)
    shell::fail(std::string("the delegate class has no instance variable ") + name);
  // The encoding tells object variables ("@") from the raw pointer to the box ("^v"), so a value
  // cannot be written under the wrong name without notice.
  if (std::strcmp(ivar_getTypeEncoding(ivar), encoding) != 0)
    shell::fail(std::string("the instance variable ") + name + " is not of type " + encoding);
  *reinterpret_cast<void **>(reinterpret_cast<char *>(object) + ivar_getOffset(ivar)) = value;
}

// `app_box` holds a pointer to a heap `shared_ptr`: the first dereference gives the `shared_ptr`,
// the second the window it owns. The reference stays valid because the box is never freed.
shell::Window &window_of(id self) { return **read_ivar<WindowBox *>(self, "app_box"); }

// The NSWindow, or nil when the window object has none (a window that is not a macOS one).
id ns_window_of(id self) {
  auto handle = window_of(self).native_handle();
  return handle ? static_cast<id>(handle.value()) : nil;
}

// A failure is reported and not passed on, so the caller still goes on to forward its message. The
// payload is null for all four events.
void emit(id self, std::string_view event) {
  if (auto sent = window_of(self).emit(event, nullptr); !sent)
    shell::report_failure("Failed to emit event", sent.error().message,
                          std::source_location::current());
}

// The last act of every method: the same message, with the same arguments, to the previous
// delegate, whose answer goes back unchanged. Nil answers nothing and yields 0.
template <class R, class... Args>
R forward(id self, SEL &cache, const char *selector, Args... args) {
  // The cache is a static variable of the calling function, which passes the same selector text
  // each time. Two functions sharing one cache would both send whichever selector was registered
  // first.
  if (cache == nullptr)
    cache = sel_registerName(selector);
  // The previous delegate is read from the instance at each call, since one set of functions
  // serves the delegates of all windows.
  return send<R>(read_ivar<id>(self, "super_delegate"), cache, args...);
}

// For messages with one object argument and no work besides forwarding. Each expansion has a
// static cache of its own.
#define FORWARDING_METHOD(function, selector, R)                                                   \
  R function(id self, SEL, id argument) {                                                          \
    static SEL cache;                                                                              \
    return forward<R>(self, cache, selector, argument);                                            \
  }

// The return type has to agree with the first letter of the encoding in `methods`: `signed char`
// goes with "c", `void` with "v".
FORWARDING_METHOD(on_window_should_close, "windowShouldClose:", signed char)
FORWARDING_METHOD(on_window_will_close, "windowWillClose:", void)
FORWARDING_METHOD(on_window_did_move, "windowDidMove:", void)
FORWARDING_METHOD(on_window_did_change_backing_properties,
                  "windowDidChangeBackingProperties:", void)
FORWARDING_METHOD(on_window_did_become_key, "windowDidBecomeKey:", void)
FORWARDING_METHOD(on_window_did_resign_key, "windowDidResignKey:", void)
FORWARDING_METHOD(on_dragging_entered, "draggingEntered:", signed char)
FORWARDING_METHOD(on_prepare_for_drag_operation, "prepareForDragOperation:", signed char)
FORWARDING_METHOD(on_perform_drag_operation, "performDragOperation:", signed char)
FORWARDING_METHOD(on_conclude_drag_operation, "concludeDragOperation:", void)
FORWARDING_METHOD(on_dragging_exited, "draggingExited:", void)
FORWARDING_METHOD(on_window_did_fail_to_enter_full_screen, "windowDidFailToEnterFullScreen:", void)
FORWARDING_METHOD(on_effective_appearance_did_change, "effectiveAppearanceDidChange:", void)
FORWARDING_METHOD(on_effective_appearance_did_changed_on_main_thread,
                  "effectiveAppearanceDidChangedOnMainThread:", void)

#undef FORWARDING_METHOD

void on_window_did_resize(id self, SEL, id notification) {
  static SEL cache;
  // Layout comes before forwarding, so the previous delegate already finds the title bar at its
  // new place when it hears of the resize.
  if (id ns_window = ns_window_of(self))
    position_traffic_lights(ns_window);
  forward<void>(self, cache, "windowDidResize:", notification);
}

// Written out by hand because it takes two arguments. The proposed options are passed on untouched
// and the previous delegate's answer is returned; without one the answer is 0, not the proposed
// value.
NSUInteger on_window_will_use_full_screen_presentation_options(id self, SEL, id window,
                                                               NSUInteger proposed) {
  static SEL cache;
  return forward<NSUInteger>(self, cache, "window:willUseFullScreenPresentationOptions:", window,
                             proposed);
}

void on_window_did_enter_full_screen(id self, SEL, id notification) {
  static SEL cache;
  // The event is emitted before forwarding, so the page's event is sent before the previous
  // delegate reacts.
  emit(self, did_enter_event);
  forward<void>(self, cache, "windowDidEnterFullScreen:", notification);
}

void on_window_will_enter_full_screen(id self, SEL, id notification) {
  static SEL cache;
  emit(self, will_enter_event);
  forward<void>(self, cache, "windowWillEnterFullScreen:", notification);
}

void on_window_did_exit_full_screen(id self, SEL, id notification) {
  static SEL cache;
  emit(self, did_exit_event);
  // Leaving full screen needs a layout of its own, in addition to those done for the resizes on
  // the way. It comes after the event and before forwarding.
  if (id ns_window = ns_window_of(self))
    position_traffic_lights(ns_window);
  forward<void>(self, cache, "windowDidExitFullScreen:", notification);
}

void on_window_will_exit_full_screen(id self, SEL, id notification) {
  static SEL cache;
  emit(self, will_exit_event);
  forward<void>(self, cache, "windowWillExitFullScreen:", notification);
}

// Run-time type encodings: the return type, then the receiver "@", the selector ":" and the
// explicit arguments. "c" is a signed char, "v" is void and "Q" an unsigned 64-bit integer.
constexpr const char *bool_types = "c@:@";
constexpr const char *none_types = "v@:@";

// Setup adds the methods in this order. The last column must equal the number of colons in the
// selector, which setup checks before adding the method.
const std::array<DelegateMethod, 20> methods = {{
    {"windowShouldClose:", as_imp(on_window_should_close), bool_types, 1},
    {"windowWillClose:", as_imp(on_window_will_close), none_types, 1},
    {"windowDidResize:", as_imp(on_window_did_resize), none_types, 1},
    {"windowDidMove:", as_imp(on_window_did_move), none_types, 1},
    {"windowDidChangeBackingProperties:", as_imp(on_window_did_change_backing_properties),
     none_types, 1},
    {"windowDidBecomeKey:", as_imp(on_window_did_become_key), none_types, 1},
    {"windowDidResignKey:", as_imp(on_window_did_resign_key), none_types, 1},
    {"draggingEntered:", as_imp(on_dragging_entered), bool_types, 1},
    {"prepareForDragOperation:", as_imp(on_prepare_for_drag_operation), bool_types, 1},
    {"performDragOperation:", as_imp(on_perform_drag_operation), bool_types, 1},
    {"concludeDragOperation:", as_imp(on_conclude_drag_operation), none_types, 1},
    {"draggingExited:", as_imp(on_dragging_exited), none_types, 1},
    {"window:willUseFullScreenPresentationOptions:",
     as_imp(on_window_will_use_full_screen_presentation_options), "Q@:@Q", 2},
    {"windowDidEnterFullScreen:", as_imp(on_window_did_enter_full_screen), none_types, 1},
    {"windowWillEnterFullScreen:", as_imp(on_window_will_enter_full_screen), none_types, 1},
    {"windowDidExitFullScreen:", as_imp(on_window_did_exit_full_screen), none_types, 1},
    {"windowWillExitFullScreen:", as_imp(on_window_will_exit_full_screen), none_types, 1},
    {"windowDidFailToEnterFullScreen:", as_imp(on_window_did_fail_to_enter_full_screen), none_types,
     1},
    {"effectiveAppearanceDidChange:", as_imp(on_effective_appearance_did_change), none_types, 1},
    {"effectiveAppearanceDidChangedOnMainThread:",
     as_imp(on_effective_appearance_did_changed_on_main_thread), none_types, 1},
}};

struct InstanceVariable {
  const char *name;
  const char *encoding;
};
// The order fixes the layout: behind the 8-byte class pointer of NSObject the variables land at
// offsets 8, 16, 24 and 32.
constexpr InstanceVariable instance_variables[] = {
    {"window", "@"}, {"app_box", "^v"}, {"toolbar", "@"}, {"super_delegate", "@"}};

Class ns_object() {
  static Class remembered = Nil;
  if (remembered == Nil)
    remembered = objc_getClass("NSObject");
  if (remembered == Nil)
    shell::fail("Class with name NSObject could not be found");
  return remembered;
}

std::uint32_t system_random_word() {
  // `sodium_init` may be called again after it has succeeded; it then returns 1, so only a
  // negative result is a failure.
  if (sodium_init() < 0)
    shell::fail("the system's random source cannot be used");
  return randombytes_random();
}

class Positioner final : public shell::Plugin {
public:
  Positioner() : shell::Plugin("traffic_light_positioner") {}

  // The window must already be owned by a `shared_ptr`, because `shared_from_this` throws
  // otherwise. The first layout is done directly, without waiting for a resize message to arrive.
  void window_ready(shell::Window &window) override {
    auto handle = window.native_handle();
    // No NSWindow (a GTK window): nothing to place and no delegate to stand in front of.
    if (!handle)
      return;
    position_traffic_lights(static_cast<id>(handle.value()));
    setup_traffic_light_positioner(window.shared_from_this());
  }
};

} // namespace

const std::array<DelegateMethod, 20> &delegate_methods() { return methods; }

std::string random_suffix(const std::function<std::uint32_t()> &next_word) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  while (suffix.size() < 20) {
    // The shift leaves a value from 0 to 63: 0 gives 'A', 26 gives 'a', 52 gives '0' and 61 gives
    // '9'. Folding 62 and 63 back with a remainder would make 'A' and 'B' twice as likely as the
    // others.
    const std::uint32_t v = next_word() >> 26;
    if (v < 62)
      suffix += alphabet[v];
  }
  return suffix;
}

// Class names are shared by the whole process, so the label alone would clash when a second window
// is labelled the same.
std::string delegate_class_name(std::string_view label, std::string_view suffix) {
  return "windowDelegate_" + std::string(label) + "_" + std::string(suffix);
}

std::unique_ptr<shell::Plugin> init() { return std::make_unique<Positioner>(); }

void setup_traffic_light_positioner(std::shared_ptr<shell::Window> window) {
  static SEL const delegate_selector = sel_registerName("delegate");
  static SEL const set_delegate = sel_registerName("setDelegate:");
  static SEL const alloc = sel_registerName("alloc");

  auto handle = window->native_handle();
  if (!handle)
    return;
  const id ns_window = static_cast<id>(handle.value());
  // Read before `setDelegate:` replaces it. It may be nil, in which case forwarding yields 0.
  const id previous = send<id>(ns_window, delegate_selector);
  // The label is copied here because the next statement moves `window` away and leaves it empty.
  const std::string label = window->label();
  auto *box = new WindowBox(std::move(window)); // never freed: the delegate refers to it
  const std::string name = delegate_class_name(label, random_suffix(system_random_word));

  // The run time returns Nil when a class of this name exists already.
  Class cls = objc_allocateClassPair(ns_object(), name.c_str(), 0);
  if (cls == Nil)
    shell::fail("the object run time refused the class name " + name);
  // Variables can be added only between allocation and registration of the class. The 3 is the
  // alignment as a power of two, 8 bytes, which suits a pointer.
  for (const auto &variable : instance_variables)
    if (!class_addIvar(cls, variable.name, sizeof(void *), 3, variable.encoding))
      shell::fail(std::string("cannot add the instance variable ") + variable.name);
  for (const auto &method : methods) {
    // A selector has one colon for each explicit argument: "windowDidMove:" has one,
    // "window:willUseFullScreenPresentationOptions:" two. A mismatch with the table is reported
    // before the method can be called with the wrong arguments.
    const auto colons =
        std::count(method.selector, method.selector + std::strlen(method.selector), ':');
    if (colons != method.arguments)
      shell::fail(std::string(method.selector) + " takes " + std::to_string(colons) +
                  " arguments, its implementation " + std::to_string(method.arguments));
    // Adding fails if this class already has the selector, so a duplicate row in the table is
    // caught.
    if (!class_addMethod(cls, sel_registerName(method.selector), method.implementation,
                         method.types))
      shell::fail(std::string("cannot add the method ") + method.selector);
  }
  objc_registerClassPair(cls);

  // `alloc` returns zeroed variables and a reference that is not released here. NSWindow does not
  // retain its delegate, so this reference is what keeps the instance alive.
  const id delegate = send<id>(cls, alloc);
  // These are plain pointer writes and retain nothing, neither the NSWindow nor the previous
  // delegate.
  write_ivar(delegate, "window", "@", ns_window);
  write_ivar(delegate, "app_box", "^v", box);
  write_ivar(delegate, "toolbar", "@", nullptr);
  write_ivar(delegate, "super_delegate", "@", previous);
  // Comes last, because from here on messages can reach the functions that read `app_box` and
  // `super_delegate`.
  send(ns_window, set_delegate, delegate);
}

} // namespace pelmora::traffic_light_positioner
