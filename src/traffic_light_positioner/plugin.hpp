#pragma once
// The plugin "traffic_light_positioner": for every window with a native NSWindow, lays its buttons
// out and puts a delegate of a class of its own in front of the window's delegate. The delegate
// passes every one of its twenty messages on to the previous delegate; on resize and after
// leaving full screen it lays the buttons out again first, and it announces full-screen
// transitions to the page as app events. A window without an NSWindow (every GTK window) is
// left alone.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <objc/runtime.h>

#include "shell/plugin.hpp"
#include "shell/window.hpp"

namespace pelmora::traffic_light_positioner {

std::unique_ptr<shell::Plugin> init();

// Declares the window's delegate class, makes its one instance and installs it as the NSWindow's
// delegate. Does nothing for a window without an NSWindow.
void setup_traffic_light_positioner(std::shared_ptr<shell::Window> window);

// 20 characters, each uniform over A-Z, a-z and 0-9, drawn from the top six bits of each word of
// `next_word` (words whose top bits give 62 or 63 are dropped).
std::string random_suffix(const std::function<std::uint32_t()> &next_word);
// "windowDelegate_" + label + "_" + suffix.
std::string delegate_class_name(std::string_view label, std::string_view suffix);

// The app events of the full-screen transitions.
inline constexpr std::string_view will_enter_event = "will-enter-fullscreen";
inline constexpr std::string_view did_enter_event = "did-enter-fullscreen";
inline constexpr std::string_view will_exit_event = "will-exit-fullscreen";
inline constexpr std::string_view did_exit_event = "did-exit-fullscreen";

// The delegate class's methods, in declaration order.
struct DelegateMethod {
  const char *selector;
  IMP implementation;
  const char *types;
  int arguments; // explicit ones, after the receiver and the selector
};
const std::array<DelegateMethod, 20> &delegate_methods();

} // namespace pelmora::traffic_light_positioner
