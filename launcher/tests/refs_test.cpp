/*
 * Checks the ownership rules of Ref and WeakRef on plain GObjects. Watched adopts the single
 * reference of a new object and registers a GLib weak-ref callback that sets finalized when the
 * object is destroyed, so each test sees exactly when the last reference goes. The tests move,
 * release, copy and reset references and check that finalisation follows the last owner.
 */
#include "gobject/refs.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace {

using quillarn::launcher::Ref;
using quillarn::launcher::WeakRef;

// A plain object whose finalisation the test can see.
struct Watched {
  Watched() : object(Ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)))) {
    // A capture-less lambda converts to the GWeakNotify pointer.
    g_object_weak_ref(object.get(), [](gpointer data, GObject*) noexcept { *static_cast<bool*>(data) = true; }, &finalized);
  }
  // Declared before object so it is constructed before the constructor takes its address, and
  // destroyed after object, whose destruction may still write it.
  bool finalized = false;
  Ref<GObject> object;
};

TEST(WeakRef, GivesTheObjectWhileItLivesAndNothingAfter) {
  Watched watched;
  GObject* raw = watched.object.get();
  WeakRef<GObject> weak(raw);
  const WeakRef<GObject> copy = weak;

  {
    Ref<GObject> got = weak.get();
    EXPECT_EQ(got.get(), raw);
    // get() gives a reference of its own: the object outlives its first owner.
    watched.object.reset();
    EXPECT_FALSE(watched.finalized);
    EXPECT_EQ(copy.get().get(), raw);
  }
  EXPECT_TRUE(watched.finalized);
  EXPECT_FALSE(weak.get());
  EXPECT_FALSE(copy.get());
}

TEST(Ref, DropsItsReferenceOnceAndOnlyOnce) {
  {
    Watched watched;
    Ref<GObject> moved = std::move(watched.object);
    EXPECT_FALSE(watched.object);
    EXPECT_FALSE(watched.finalized);
    moved = Ref<GObject>();
    EXPECT_TRUE(watched.finalized);
  }
  {
    // A released reference belongs to the caller.
    Watched watched;
    GObject* raw = watched.object.release();
    EXPECT_FALSE(watched.object);
    EXPECT_FALSE(watched.finalized);
    g_object_unref(raw);
    EXPECT_TRUE(watched.finalized);
  }
  {
    Watched watched;
    // ref adds a reference, whereas adopt takes over one already held.
    auto second = Ref<GObject>::ref(watched.object.get());
    watched.object.reset();
    EXPECT_FALSE(watched.finalized);
    second.reset();
    EXPECT_TRUE(watched.finalized);
  }
}

}  // namespace
