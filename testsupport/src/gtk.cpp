#include "quillarn/testsupport/gtk.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillarn::testsupport::gtk {
namespace {

// Every type of ours below `parent`, known to GLib by the name we give our
// types, so that a widget type added later is checked without a list here.
void collect_our_types(GType parent, std::vector<GType>& out) {
  guint count = 0;
  GType* children = g_type_children(parent, &count);
  for (guint i = 0; i < count; ++i) {
    if (g_str_has_prefix(g_type_name(children[i]), "Quillarn")) out.push_back(children[i]);
    collect_our_types(children[i], out);
  }
  g_free(children);
}

// LeakSanitizer can't see a widget of ours that is still referenced: GLib's
// type system and GTK keep pointers to it. So after each test no instance
// of any type of ours may be alive, by the count each type keeps (see
// launcher/src/gobject/live_instances.hpp: a gint in the type's qdata under
// "quillarn-live-instances"; GLib's own counts are compiled out of Debian's
// GLib). The check runs once the test's fixture is gone, so it sees what
// the fixture's destructor released too. It wraps the result printer so
// that a failure shows under its test, not after its "OK".
class InstanceCountCheck : public ::testing::TestEventListener {
public:
  explicit InstanceCountCheck(::testing::TestEventListener* printer) : printer_(printer) {}
  ~InstanceCountCheck() override { delete printer_; }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    check();
    if (printer_ != nullptr) printer_->OnTestEnd(info);
  }

#define QUILLARN_FORWARD(method, type) \
  void method(const type& arg) override { \
    if (printer_ != nullptr) printer_->method(arg); \
  }
  QUILLARN_FORWARD(OnTestProgramStart, ::testing::UnitTest)
  QUILLARN_FORWARD(OnEnvironmentsSetUpStart, ::testing::UnitTest)
  QUILLARN_FORWARD(OnEnvironmentsSetUpEnd, ::testing::UnitTest)
  QUILLARN_FORWARD(OnTestSuiteStart, ::testing::TestSuite)
  QUILLARN_FORWARD(OnTestStart, ::testing::TestInfo)
  QUILLARN_FORWARD(OnTestDisabled, ::testing::TestInfo)
  QUILLARN_FORWARD(OnTestPartResult, ::testing::TestPartResult)
  QUILLARN_FORWARD(OnTestSuiteEnd, ::testing::TestSuite)
  QUILLARN_FORWARD(OnEnvironmentsTearDownStart, ::testing::UnitTest)
  QUILLARN_FORWARD(OnEnvironmentsTearDownEnd, ::testing::UnitTest)
  QUILLARN_FORWARD(OnTestProgramEnd, ::testing::UnitTest)
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
  QUILLARN_FORWARD(OnTestCaseStart, ::testing::TestCase)
  QUILLARN_FORWARD(OnTestCaseEnd, ::testing::TestCase)
#endif
#undef QUILLARN_FORWARD
  void OnTestIterationStart(const ::testing::UnitTest& test, int iteration) override {
    if (printer_ != nullptr) printer_->OnTestIterationStart(test, iteration);
  }
  void OnTestIterationEnd(const ::testing::UnitTest& test, int iteration) override {
    if (printer_ != nullptr) printer_->OnTestIterationEnd(test, iteration);
  }

private:
  // The live-instance count of each type of ours that has had instances;
  // nullptr for one that does not count them.
  static std::vector<std::pair<GType, const gint*>> counted_types() {
    std::vector<GType> types;
    collect_our_types(G_TYPE_OBJECT, types);
    const GQuark key = g_quark_from_static_string("quillarn-live-instances");
    std::vector<std::pair<GType, const gint*>> out;
    for (GType type : types) {
      // A class is made with the type's first instance.
      if (g_type_class_peek(type) == nullptr) continue;
      out.emplace_back(type, static_cast<const gint*>(g_type_get_qdata(type, key)));
    }
    return out;
  }

  static void check() {
    const auto counted = counted_types();
    // GTK lets go of a destroyed window's widgets only once the X server
    // has answered, a few main-loop turns later; a leaked one stays.
    wait_until(
        [&] {
          return std::all_of(counted.begin(), counted.end(), [](const auto& c) {
            return c.second == nullptr || g_atomic_int_get(const_cast<gint*>(c.second)) == 0;
          });
        },
        std::chrono::seconds(5));
    for (const auto& [type, alive] : counted) {
      if (alive == nullptr) {
        ADD_FAILURE() << g_type_name(type) << " does not count its instances (LiveInstances), so a leak of it "
                      << "would go unseen";
      } else if (const int count = g_atomic_int_get(const_cast<gint*>(alive)); count != 0) {
        ADD_FAILURE() << count << " instance(s) of " << g_type_name(type)
                      << " still alive after the test: a widget of ours leaked";
      }
    }
  }

  ::testing::TestEventListener* printer_;
};

}  // namespace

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
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new InstanceCountCheck(listeners.Release(listeners.default_result_printer())));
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

GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (match(root)) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c != nullptr; c = gtk_widget_get_next_sibling(c)) {
    if (GtkWidget* found = find_widget(c, match)) return found;
  }
  return nullptr;
}

std::vector<std::string> label_texts(GtkWidget* root, const std::function<bool(GtkWidget*)>& skip) {
  std::vector<std::string> out;
  const std::function<void(GtkWidget*)> collect = [&](GtkWidget* widget) {
    if (skip && skip(widget)) return;
    if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c != nullptr; c = gtk_widget_get_next_sibling(c)) {
      collect(c);
    }
  };
  collect(root);
  return out;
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
  // Like every child of the tests, it dies with the test process (see
  // spawn_child): GLib runs this between its fork and the exec.
  auto die_with_parent = [](gpointer parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != GPOINTER_TO_INT(parent)) _exit(127);
  };
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, die_with_parent, GINT_TO_POINTER(getpid()),
                    nullptr, nullptr, &status, &error)) {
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
