#pragma once
// Owning pointers for GLib and GObject handles.

#include <memory>

#include <glib-object.h>

namespace shell::gtk {

template <typename T, auto Free> struct GFreeDeleter {
  void operator()(T *p) const noexcept {
    if (p)
      Free(p);
  }
};

template <typename T, auto Free> using GPtr = std::unique_ptr<T, GFreeDeleter<T, Free>>;
template <typename T> using GObjectPtr = GPtr<T, g_object_unref>;
using GCharPtr = GPtr<char, g_free>;

} // namespace shell::gtk
