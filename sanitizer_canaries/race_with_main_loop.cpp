// A canary: a plain variable written by a thread of ours and by a GLib
// main-loop callback with nothing ordering the two, as the render task
// against the connection thread could. The callback's stack ends in GLib's
// dispatch, so a suppression that matches GLib anywhere in a stack hides
// this race; the project's must not.

#include <atomic>
#include <thread>

#include <glib.h>

namespace {

int shared_value = 0;
// Relaxed, so that it tells the callback when to look without ordering
// anything for ThreadSanitizer.
std::atomic<bool> written{false};

[[gnu::noinline]] void write_from_thread() {
  shared_value = 1;
  written.store(true, std::memory_order_relaxed);
}

[[gnu::noinline]] gboolean bump_in_idle_callback(gpointer loop) {
  if (!written.load(std::memory_order_relaxed)) return G_SOURCE_CONTINUE;
  shared_value += 1;
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread writer(write_from_thread);
  g_idle_add(bump_in_idle_callback, loop);
  g_main_loop_run(loop);
  writer.join();
  g_main_loop_unref(loop);
  return shared_value == 2 ? 0 : 1;
}
