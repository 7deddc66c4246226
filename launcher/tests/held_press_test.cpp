// A held key or pad button starts nothing: only a press that begins while
// the grid is on screen launches. On a real window in this process on a
// real X server, against a fake service on a real socket that denies every
// launch. Keys are held on the X server's keyboard with its own auto-repeat
// on, so that GTK gets the repeats as a child's held key sends them; the
// pad is one of SDL's virtual controllers. CTest runs these tests alone:
// they type on the X server's keyboard.

#include <SDL.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/error_page.hpp"
#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "quillarn/testsupport/gate.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "scripted_service.hpp"
#include "virtual_pad.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers
// above.
#include <gdk/x11/gdkx.h>

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;
using test_support::VirtualPad;
namespace wire = testsupport::wire;

const std::vector<std::string> kEntries{"paint", "music", "story"};

// Denies every launch and sends nothing after it, as the service does; its
// state waits until the test lets it go, so that the window can be made to
// wait with an empty grid.
class DenyingService : public test_support::ScriptedService {
public:
  DenyingService()
      : ScriptedService(
            [this] {
              (void)filled_.wait();
              return wire::snapshot(kEntries);
            },
            [](testsupport::FakeConnection& conn) {
              conn.write(wire::ok_line(R"({"reasons":[{"code":"quota_exhausted","used":{"secs":5,)"
                                       R"("nanos":0},"quota":{"secs":5,"nanos":0}}]})"));
            }) {}
  ~DenyingService() { filled_.open(); }

  testsupport::Gate filled_;
};

class HeldPressTest : public ::testing::Test {
public:
  void SetUp() override {
    ASSERT_TRUE(testsupport::gtk::init()) << "no display: run the tests under xvfb-run";
    display_ = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // The X server repeats a held key only with its auto-repeat on, as it
    // is on a child's machine; Xvfb's default could change.
    XAutoRepeatOn(display_);
    XFlush(display_);
  }
  void TearDown() override {
    if (window_ != nullptr) {
      gtk_window_destroy(window_);
      window_ = nullptr;
    }
    if (decoy_ != nullptr) {
      gtk_window_destroy(decoy_);
      decoy_ = nullptr;
    }
    testsupport::gtk::drain_main_loop();
  }

  static GtkApplication* application() {
    return testsupport::gtk::registered_application("org.quillarn.launcher.heldpresstest");
  }

  // Opens the window on `service` and gives it the keyboard; when the
  // service lets its state go, waits for the grid too.
  void open(DenyingService& service) {
    LauncherApp::build_ui(application(), service.socket_path());
    GList* windows = gtk_application_get_windows(application());
    ASSERT_NE(windows, nullptr);
    window_ = GTK_WINDOW(windows->data);
    stack_ = GTK_STACK(gtk_window_get_child(window_));
    // The error page stays until a press leaves it, however slow the run.
    error_page_set_timeout(QUILLARN_ERROR_PAGE(gtk_stack_get_child_by_name(stack_, "error")), 24h);
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_)); }));
    watch_return();
    xid_ = std::to_string(testsupport::gtk::x11_window_of(window_));
    ASSERT_NE(xid_, "0") << "the tests need GTK's X11 backend";
    focus(window_);
    ASSERT_FALSE(HasFatalFailure());
    if (service.filled_.is_open()) {
      ASSERT_TRUE(wait_for([&] { return grid_ready(); }));
    }
  }

  void focus(GtkWindow* window) {
    const std::string xid = std::to_string(testsupport::gtk::x11_window_of(window));
    ASSERT_TRUE(testsupport::gtk::xdotool({"windowraise", xid, "windowfocus", "--sync", xid}));
    ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(window); })) << "the window never got the focus";
  }

  // A window of another program's in front, with the keyboard.
  void focus_elsewhere() {
    decoy_ = testsupport::gtk::fixed_size_window(200, 200);
    focus(decoy_);
  }

  void get_denied() {
    g_signal_emit_by_name(launcher_grid_tiles(grid()).at(0), "clicked");
    ASSERT_TRUE(wait_for([&] { return page() == "error"; }));
  }

  // Holds Return down until the window has had `repeats` of its presses
  // on `page`, then lets it go and waits for the release.
  void hold_return(const std::string& page, int repeats, const std::function<void()>& meanwhile = {}) {
    ASSERT_TRUE(testsupport::gtk::xdotool({"keydown", "Return"}));
    if (meanwhile) meanwhile();
    const bool repeated = wait_for([&] { return presses_on(page) >= repeats; });
    const std::size_t releases = releases_;
    ASSERT_TRUE(testsupport::gtk::xdotool({"keyup", "Return"}));
    ASSERT_TRUE(repeated) << "no repeats on " << page << ": " << ::testing::PrintToString(presses_);
    ASSERT_TRUE(wait_for([&] { return releases_ > releases; }));
  }

  void press_return() {
    ASSERT_TRUE(gtk_window_is_active(window_)) << "another window took the focus";
    const std::size_t releases = releases_;
    ASSERT_TRUE(testsupport::gtk::xdotool({"key", "Return"}));
    ASSERT_TRUE(wait_for([&] { return releases_ > releases; }));
  }

  // Every press and release of Return that reaches the window, repeats
  // included, seen before the window's own key handler takes it: GTK runs
  // a widget's controllers from the one added last, and stops at the first
  // that takes the event.
  void watch_return() {
    GtkWidget* window = GTK_WIDGET(window_);
    GListModel* controllers = gtk_widget_observe_controllers(window);
    std::vector<GtkEventController*> keys;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
      auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
      if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) {
        keys.push_back(controller);
      } else {
        g_object_unref(controller);
      }
    }
    g_object_unref(controllers);
    for (auto* controller : keys) gtk_widget_remove_controller(window, controller);
    // Each back, with the reference taken above, and then the watch.
    for (auto* controller : keys) gtk_widget_add_controller(window, controller);
    GtkEventController* watch = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(watch, GTK_PHASE_CAPTURE);
    g_signal_connect(watch, "key-pressed", G_CALLBACK(on_key_pressed), this);
    g_signal_connect(watch, "key-released", G_CALLBACK(on_key_released), this);
    gtk_widget_add_controller(window, watch);
  }

  static gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) noexcept {
    auto& self = *static_cast<HeldPressTest*>(data);
    if (keyval == GDK_KEY_Return) self.presses_.push_back(self.page_now());
    return GDK_EVENT_PROPAGATE;
  }
  static void on_key_released(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) noexcept {
    if (keyval == GDK_KEY_Return) ++static_cast<HeldPressTest*>(data)->releases_;
  }

  // The page shown, with the grid's told apart by whether it has its tiles.
  [[nodiscard]] std::string page_now() const {
    const std::string name = page();
    if (name != "grid") return name;
    return launcher_grid_tiles(grid()).empty() ? "empty grid" : "grid";
  }
  [[nodiscard]] int presses_on(const std::string& page) const {
    int count = 0;
    for (const auto& seen : presses_) count += seen == page ? 1 : 0;
    return count;
  }

  [[nodiscard]] bool grid_ready() const {
    if (page() != "grid" || gtk_stack_get_transition_running(stack_)) return false;
    auto tiles = launcher_grid_tiles(grid());
    if (tiles.size() != kEntries.size()) return false;
    for (auto* tile : tiles) {
      if (gtk_widget_get_width(GTK_WIDGET(tile)) <= 0 || !gtk_widget_is_sensitive(GTK_WIDGET(tile))) return false;
    }
    return true;
  }

  [[nodiscard]] std::string page() const { return gtk_stack_get_visible_child_name(stack_); }
  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }
  static bool wait_for(const std::function<bool()>& condition) { return testsupport::gtk::wait_until(condition, 20s); }

  Display* display_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkWindow* decoy_ = nullptr;
  GtkStack* stack_ = nullptr;
  std::string xid_;
  std::vector<std::string> presses_;
  std::size_t releases_ = 0;
  testsupport::gtk::PointerLock lock_;
};

// Where the hold begins, what the window shows once it is let go, and how
// many launches the service has had by then.
struct Hold {
  const char* name;
  bool filled_at_start;
  std::function<void(HeldPressTest&, DenyingService&)> before;
  const char* repeats_on;
  std::function<void(HeldPressTest&, DenyingService&)> meanwhile;
  const char* page_after;
  std::size_t launches_after;
};

TEST_F(HeldPressTest, ReturnHeldDownLaunchesNothingAndAFreshPressLaunchesOnce) {
  const auto nothing = [](HeldPressTest&, DenyingService&) {};
  const std::vector<Hold> holds{
      // The first press goes back; its repeats reach the grid.
      {"on the error page", true, [](HeldPressTest& t, DenyingService&) { t.get_denied(); }, "grid", nothing, "grid", 1},
      // Held while the window waits for the service, and on once the
      // grid has its tiles.
      {"on a grid still filling", false, nothing, "grid",
       [](HeldPressTest&, DenyingService& s) { s.filled_.open(); }, "grid", 0},
      // The first press launches; the repeats reach the error page that
      // the denial brings, and must not leave it.
      {"across the page switch after a denial", true, nothing, "error", nothing, "error", 1},
      // Held down in another window, and on while this one gets the
      // keyboard: the X server repeats it to this one.
      {"while the window gets the keyboard", true, [](HeldPressTest& t, DenyingService&) { t.focus_elsewhere(); },
       "grid", [](HeldPressTest& t, DenyingService&) { t.focus(t.window_); }, "grid", 0},
  };
  for (const Hold& hold : holds) {
    SCOPED_TRACE(hold.name);
    DenyingService service;
    if (hold.filled_at_start) service.filled_.open();
    open(service);
    ASSERT_FALSE(HasFatalFailure());
    hold.before(*this, service);
    ASSERT_FALSE(HasFatalFailure());
    hold_return(hold.repeats_on, 3, [&] { hold.meanwhile(*this, service); });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(page(), hold.page_after);
    EXPECT_EQ(service.launches().size(), hold.launches_after) << ::testing::PrintToString(presses_);

    // A fresh press does what a press does: leaves the error page, or
    // launches once from the grid.
    if (page() == "error") {
      press_return();
      ASSERT_TRUE(wait_for([&] { return grid_ready(); }));
    }
    press_return();
    EXPECT_TRUE(wait_for([&] { return service.launches().size() == hold.launches_after + 1; }));
    EXPECT_TRUE(wait_for([&] { return page() == "error"; }));
    EXPECT_EQ(service.launches().size(), hold.launches_after + 1);
    TearDown();
    presses_.clear();
  }
}

// The same with a pad's A, which SDL reports once as it goes down and
// never again while it is held.
TEST_F(HeldPressTest, APadButtonHeldDownLaunchesNothingAndAFreshPressLaunchesOnce) {
  struct PadHold {
    const char* name;
    bool filled_at_start;
    std::function<void(HeldPressTest&, DenyingService&)> before;
    bool pad_of_its_own;
    // Holds A down, on `pad` unless it makes a pad of its own.
    std::function<void(HeldPressTest&, DenyingService&, std::unique_ptr<VirtualPad>&)> hold;
    const char* page_after;
    std::size_t launches_after;
  };
  const auto nothing = [](HeldPressTest&, DenyingService&) {};
  const std::vector<PadHold> holds{
      {"on the error page", true, [](HeldPressTest& t, DenyingService&) { t.get_denied(); }, false,
       [](HeldPressTest& t, DenyingService&, std::unique_ptr<VirtualPad>& pad) {
         pad->set_button(SDL_CONTROLLER_BUTTON_A, true);
         ASSERT_TRUE(wait_for([&] { return t.grid_ready(); }));
       },
       "grid", 1},
      {"on a grid still filling", false, nothing, false,
       [](HeldPressTest& t, DenyingService& s, std::unique_ptr<VirtualPad>& pad) {
         pad->set_button(SDL_CONTROLLER_BUTTON_A, true);
         s.filled_.open();
         ASSERT_TRUE(wait_for([&] { return t.grid_ready(); }));
       },
       "grid", 0},
      {"across the page switch after a denial", true, nothing, false,
       [](HeldPressTest& t, DenyingService&, std::unique_ptr<VirtualPad>& pad) {
         pad->set_button(SDL_CONTROLLER_BUTTON_A, true);
         ASSERT_TRUE(wait_for([&] { return t.page() == "error"; }));
       },
       "error", 1},
      // Held on a pad plugged in while the grid shows: SDL finds it down
      // when it opens the pad.
      {"since before its pad was opened", true, nothing, true,
       [](HeldPressTest&, DenyingService&, std::unique_ptr<VirtualPad>& pad) {
         pad = std::make_unique<VirtualPad>();
         pad->hold_before_opened(SDL_CONTROLLER_BUTTON_A);
         ASSERT_TRUE(pad->opened());
         // Whatever SDL reported for the held button has been taken.
         ASSERT_TRUE(wait_for([&] { return !SDL_HasEvent(SDL_CONTROLLERBUTTONDOWN); }));
       },
       "grid", 0},
  };
  for (const PadHold& hold : holds) {
    SCOPED_TRACE(hold.name);
    DenyingService service;
    if (hold.filled_at_start) service.filled_.open();
    open(service);
    ASSERT_FALSE(HasFatalFailure());
    hold.before(*this, service);
    ASSERT_FALSE(HasFatalFailure());
    {
      // The window's poller opened SDL; the pad goes before the window does.
      std::unique_ptr<VirtualPad> pad;
      if (!hold.pad_of_its_own) pad = std::make_unique<VirtualPad>();
      hold.hold(*this, service, pad);
      ASSERT_FALSE(HasFatalFailure());
      pad->set_button(SDL_CONTROLLER_BUTTON_A, false);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(page(), hold.page_after);
      EXPECT_EQ(service.launches().size(), hold.launches_after);

      if (page() == "error") {
        pad->press(SDL_CONTROLLER_BUTTON_A);
        ASSERT_TRUE(wait_for([&] { return grid_ready(); }));
      }
      pad->press(SDL_CONTROLLER_BUTTON_A);
      EXPECT_TRUE(wait_for([&] { return service.launches().size() == hold.launches_after + 1; }));
      EXPECT_TRUE(wait_for([&] { return page() == "error"; }));
      EXPECT_EQ(service.launches().size(), hold.launches_after + 1);
    }
    TearDown();
  }
}

}  // namespace
}  // namespace quillarn::launcher
