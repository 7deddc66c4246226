#include "quillarn/testsupport/gtk.hpp"

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

namespace quillarn::testsupport::gtk {

bool init() {
  static const bool ready = [] {
    setenv("GDK_DEBUG", "gl-disable", /*overwrite=*/0);
    // Nor is the accessibility bus that GTK would start on the session bus.
    setenv("GTK_A11Y", "none", /*overwrite=*/0);
    if (!gtk_init_check()) return false;
    // A warning of GLib or GTK is a fault of ours as much as a critical:
    // both end the test where they happen, with GLib's message and a core.
    g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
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

void run_main_loop_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  wait_until([&] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds(1));
}

GtkWindow* fixed_size_window(int width, int height) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_decorated(window, FALSE);
  gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  gtk_window_present(window);
  return window;
}

Image render(GtkWidget* widget) {
  Image image;
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  GtkNative* native = gtk_widget_get_native(widget);
  if (width <= 0 || height <= 0 || native == nullptr) return image;

  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  g_object_unref(paintable);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (node == nullptr) return image;

  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &viewport);
  gsk_render_node_unref(node);
  image.width = gdk_texture_get_width(texture);
  image.height = gdk_texture_get_height(texture);
  image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  gdk_texture_download(texture, reinterpret_cast<guchar*>(image.pixels.data()),
                       static_cast<gsize>(image.width) * sizeof(std::uint32_t));
  g_object_unref(texture);
  return image;
}

void GtkTest::SetUp() {
  ASSERT_TRUE(init()) << "no display: run the widget tests under xvfb-run";
}

void GtkTest::TearDown() { drain_main_loop(); }

GtkApplication* registered_application(const char* id) {
  static std::map<std::string, GtkApplication*> apps;
  auto& app = apps[id];
  if (app == nullptr) {
    app = gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
      ADD_FAILURE() << "cannot register the application " << id << ": " << error->message;
      g_error_free(error);
    }
  }
  return app;
}

::testing::AssertionResult xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                    &error)) {
    auto result = ::testing::AssertionFailure() << "cannot run xdotool: " << error->message;
    g_error_free(error);
    return result;
  }
  if (!g_spawn_check_wait_status(status, nullptr)) return ::testing::AssertionFailure() << "xdotool failed";
  return ::testing::AssertionSuccess();
}

}  // namespace quillarn::testsupport::gtk

// Last in the file: Xlib's headers define macros such as None and Bool that
// would clash with the code above.
#include <gdk/x11/gdkx.h>

namespace quillarn::testsupport::gtk {

unsigned long x11_window_of(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface != nullptr && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0;
}

}  // namespace quillarn::testsupport::gtk
