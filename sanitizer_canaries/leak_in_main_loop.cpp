// A canary: an object of ours leaked by a GLib main-loop callback, as a
// widget's signal handler or an action's completion could leak one. Every
// frame below the callback is GLib's, so a suppression that matches GLib
// anywhere in a stack hides this leak; the project's must not.

#include <cstdio>

#include <glib.h>

namespace {

struct Record {
  int id = 0;
  char name[40] = "left behind by the idle callback";
};

// Not inlined, so that LeakSanitizer's stack names it.
[[gnu::noinline]] gboolean leak_from_idle_callback(gpointer loop) {
  auto* record = new Record{7};
  // Only its address escapes, which keeps no reference LeakSanitizer sees
  // but stops the compiler from dropping the allocation.
  std::printf("allocated %p\n", static_cast<void*>(record));
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add(leak_from_idle_callback, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
