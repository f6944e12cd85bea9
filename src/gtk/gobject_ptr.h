// Owners for GObjects, GLib allocations and the C++ data handed to GLib as
// callback data, so that no object of the GTK layer is freed by hand.
#pragma once

#include <glib-object.h>

#include <memory>
#include <new>
#include <utility>

namespace tarnel {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

/// Takes a new reference to `object`.
template <typename T>
GObjectPtr<T> ref_object(T* object) {
  return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

/// Hands `data` to GLib as the user data of one callback, which takes it
/// back with `take_user_data` (or GLib with `destroy_user_data`).
template <typename T>
gpointer give_user_data(std::unique_ptr<T> data) {
  return data.release();
}

template <typename T>
std::unique_ptr<T> take_user_data(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

/// A `GDestroyNotify` for data given with `give_user_data`.
template <typename T>
void destroy_user_data(gpointer data) {
  take_user_data<T>(data);
}

/// Connects `callback` with `data` as its user data, owned by the signal
/// connection: freed when the handler is disconnected or `instance` ends.
template <typename T>
gulong connect_owned(gpointer instance, const char* signal, GCallback callback, std::unique_ptr<T> data,
                     GConnectFlags flags = static_cast<GConnectFlags>(0)) {
  return g_signal_connect_data(
      instance, signal, callback, data.release(), [](gpointer p, GClosure* /*closure*/) { take_user_data<T>(p); },
      flags);
}

/// A value that lives until the process ends and is never destroyed: what
/// the main loop's last turn or a worker still blocked in a slow file system
/// may reach must not be torn down under it by the exit.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    std::construct_at(get(), std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  NoDestructor(NoDestructor&&) = delete;
  NoDestructor& operator=(NoDestructor&&) = delete;
  ~NoDestructor() = default;

  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  T& operator*() { return *get(); }
  T* operator->() { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)]{};
};

}  // namespace tarnel
