#pragma once
// Messaging on the Objective-C run time (GCC's libobjc): the typed send that code driving
// run-time classes uses, with the platform's rule that a message to nil does nothing and
// yields zero.

#include <objc/message.h>
#include <objc/runtime.h>

#include <type_traits>

namespace shell::macos {

// Sends `selector` to `receiver` with `args`, through the receiver's class's method table. The
// implementation is called with exactly the types given here, so they must match the method's
// own. A nil receiver gives a zero value of R (structures included) without any call.
template <class R = void, class... Args> R send(id receiver, SEL selector, Args... args) {
  if (receiver == nil) {
    if constexpr (std::is_void_v<R>)
      return;
    else
      return R{};
  }
  // Through a plain function pointer type: the looked-up IMP is called with its real signature.
  auto method = reinterpret_cast<R (*)(id, SEL, Args...)>(
      reinterpret_cast<void (*)()>(objc_msg_lookup(receiver, selector)));
  return method(receiver, selector, args...);
}

// A method's implementation as the run time stores it; it is called back with its own signature.
template <class F> IMP as_imp(F *function) {
  return reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(function));
}

template <class R = void, class... Args> R send(Class receiver, SEL selector, Args... args) {
  return send<R>(reinterpret_cast<id>(receiver), selector, args...);
}

} // namespace shell::macos
