// Owning handles for GLib-side resources (GObject references, g_free'd memory, and any type with
// its own unref function) and a typed signal connection.
#pragma once

#include <glib-object.h>

#include <memory>
#include <tuple>
#include <type_traits>

namespace ombrelith::shell {

// Releases through `Unref` (g_bytes_unref, webkit_user_script_unref, ...); a null handle is left.
template <auto Unref>
struct UnrefWith {
  template <class T>
  void operator()(T* object) const {
    if (object != nullptr) Unref(object);
  }
};
// An owner of one reference to a `T` that `Unref` releases.
template <class T, auto Unref>
using GHandle = std::unique_ptr<T, UnrefWith<Unref>>;

template <class T>
using GObjectPtr = GHandle<T, g_object_unref>;
using GCharPtr = GHandle<gchar, g_free>;
using GBytesPtr = GHandle<GBytes, g_bytes_unref>;
using GMainLoopPtr = GHandle<GMainLoop, g_main_loop_unref>;
using GErrorPtr = GHandle<GError, g_error_free>;

// Takes over a reference the caller already owns (a *_new() result).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// A new reference to `object`, owned by the result.
template <class T>
GObjectPtr<T> share(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// Connects `handler` to `signal` of `instance` and returns the handler id (for
// g_signal_handler_disconnect). The handler's first parameter must be the instance's type and its
// last the type of `data`, so a handler written for another signal's owner or for other data does
// not compile; the parameters in between are the signal's own, which GLib does not let C++ check.
template <class Instance, class R, class First, class... Rest>
gulong connect(Instance* instance, const char* signal, R (*handler)(First, Rest...),
               std::tuple_element_t<sizeof...(Rest) - 1, std::tuple<Rest...>> data) {
  static_assert(std::is_same_v<First, Instance*>, "the handler's first parameter is the signal's instance");
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                               static_cast<GConnectFlags>(0));
}

}  // namespace ombrelith::shell
