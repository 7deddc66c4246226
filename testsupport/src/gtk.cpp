#include "quillarn/testsupport/gtk.hpp"

#include <cstdlib>
#include <thread>

namespace quillarn::testsupport::gtk {

bool init() {
  static const bool ready = [] {
    setenv("GDK_DEBUG", "gl-disable", /*overwrite=*/0);
    if (!gtk_init_check()) return false;
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    return true;
  }();
  return ready;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void drain_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

GtkWindow* fixed_size_window(int width, int height) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_decorated(window, FALSE);
  gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  gtk_window_present(window);
  return window;
}

void GtkTest::SetUp() {
  ASSERT_TRUE(init()) << "no display: run the widget tests under xvfb-run";
}

void GtkTest::TearDown() { drain_main_loop(); }

}  // namespace quillarn::testsupport::gtk
