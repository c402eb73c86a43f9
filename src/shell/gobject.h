// Ownership of GLib, GObject and WebKit handles: each handle has exactly one owner that
// releases it with the library's own release function.
#pragma once

#include <glib-object.h>

#include <memory>

namespace shell {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* handle) const {
    if (handle) Release(handle);
  }
};

// An owned reference to a GObject.
template <class T>
using GRef = std::unique_ptr<T, Releaser<g_object_unref>>;

// Takes over a reference the caller already owns (a "transfer full" return value).
template <class T>
GRef<T> adopt(T* handle) {
  return GRef<T>(handle);
}

// Adds a reference of its own (for "transfer none" handles and floating widgets).
template <class T>
GRef<T> retain(T* handle) {
  return GRef<T>(handle ? static_cast<T*>(g_object_ref_sink(handle)) : nullptr);
}

// A string allocated by GLib.
using GText = std::unique_ptr<char, Releaser<g_free>>;

}  // namespace shell
