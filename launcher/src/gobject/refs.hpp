#pragma once

// Owning and weak references to GObjects, so that who keeps an object alive
// is written in the types instead of in g_object_ref/unref pairs.
//
// How the launcher's widgets hold other objects:
// - A widget owns its parts through Ref (or GTK's own child ownership) and
//   drops them in dispose, which may run more than once.
// - Code that runs later than the code that set it up (the render task, key
//   and gamepad handlers, an action's completion) holds widgets through
//   WeakRef and does nothing once get() comes back empty: the window may be
//   gone by then.
// - Every GLib source a widget adds (timeouts, idles) is kept as its id and
//   removed in dispose with g_clear_handle_id, so no callback fires on a
//   disposed widget.
// - Signals of other objects are connected with g_signal_connect_object, so
//   that the handler goes away with the object that handles it.

#include <glib-object.h>

#include <utility>

namespace quillarn::launcher {

// One strong reference to a GObject of type T, dropped when the Ref goes.
// Move-only, so that every reference has exactly one owner; empty after a
// move, a release or a reset.
template <class T>
class Ref {
public:
  Ref() noexcept = default;

  // Takes over a reference that the caller owns, such as the one that
  // g_object_new returns for a type that is not floating.
  [[nodiscard]] static Ref adopt(T* object) noexcept { return Ref(object); }
  // Adds a reference of its own; `object` may be null.
  [[nodiscard]] static Ref ref(T* object) noexcept {
    if (object != nullptr) g_object_ref(object);
    return Ref(object);
  }
  // For a new widget, whose reference is floating: sinks it and keeps it.
  [[nodiscard]] static Ref sink(T* object) noexcept {
    if (object != nullptr) g_object_ref_sink(object);
    return Ref(object);
  }

  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }

  [[nodiscard]] T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Hands the reference to the caller, who must unref it.
  [[nodiscard]] T* release() noexcept { return std::exchange(object_, nullptr); }

  // Drops the reference held, if any, and takes over `object`'s.
  void reset(T* object = nullptr) noexcept {
    // Cleared before the unref: finalising the old object may run code that
    // looks at this Ref again.
    if (T* old = std::exchange(object_, object)) g_object_unref(old);
  }

private:
  explicit Ref(T* object) noexcept : object_(object) {}

  T* object_ = nullptr;
};

// A GWeakRef to a T: it never keeps the object alive, and get() hands out a
// strong reference while the object lives, an empty Ref once it has been
// disposed. Safe to read from any thread, as GWeakRef is. Copies (needed by
// std::function captures) watch the same object.
template <class T>
class WeakRef {
public:
  WeakRef() noexcept { g_weak_ref_init(&ref_, nullptr); }
  explicit WeakRef(T* object) noexcept { g_weak_ref_init(&ref_, object); }
  // A GWeakRef is registered by address, so a copy is a new registration of
  // whatever the other one still points at.
  WeakRef(const WeakRef& other) noexcept {
    Ref<T> target = other.get();
    g_weak_ref_init(&ref_, target.get());
  }
  WeakRef& operator=(const WeakRef& other) noexcept {
    if (this != &other) set(other.get().get());
    return *this;
  }
  ~WeakRef() { g_weak_ref_clear(&ref_); }

  void set(T* object) noexcept { g_weak_ref_set(&ref_, object); }

  // A strong reference to the object, or an empty Ref once it is gone.
  [[nodiscard]] Ref<T> get() const noexcept { return Ref<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref_))); }

private:
  mutable GWeakRef ref_;
};

}  // namespace quillarn::launcher
