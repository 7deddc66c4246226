#pragma once

// How many instances of a GObject type of ours are alive, for the widget
// tests, which check after every test that none outlives its widgets
// (testsupport's gtk::init). GLib keeps such counts itself
// (GOBJECT_DEBUG=instance-count) only when it is built with G_ENABLE_DEBUG,
// and Debian's is not. The count is the type's qdata under
// kLiveInstancesKey, a gint read with g_atomic_int_get, so that the tests
// find it from the type's name alone.
//
//   static LiveInstances live_tiles;
//   class_init:  live_tiles.publish(QUILLARN_TYPE_LAUNCHER_TILE);
//   init:        live_tiles.created();
//   finalize:    live_tiles.finalized();

#include <glib-object.h>

namespace quillarn::launcher {

inline constexpr char kLiveInstancesKey[] = "quillarn-live-instances";

class LiveInstances {
public:
  void publish(GType type) { g_type_set_qdata(type, g_quark_from_static_string(kLiveInstancesKey), &count_); }
  void created() { g_atomic_int_inc(&count_); }
  void finalized() { (void)g_atomic_int_dec_and_test(&count_); }

private:
  gint count_ = 0;
};

}  // namespace quillarn::launcher
