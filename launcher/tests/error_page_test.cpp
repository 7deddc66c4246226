// The way back from the error page, on a real window in this process on a
// real X server, against a fake service that, like the real one, sends
// nothing after it denies a launch. Keys are typed through the X server,
// the click is the X server's pointer, and the pad is one of SDL's virtual
// controllers read by the window's own poller. CTest runs these tests
// alone: they type on the X server's keyboard.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/error_page.hpp"
#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "launcher_window.hpp"
#include "scripted_service.hpp"
#include "tile/launcher_tile_private.hpp"
#include "virtual_pad.hpp"

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;
using test_support::VirtualPad;
namespace wire = testsupport::wire;

const std::vector<std::string> kBefore{"paint", "music"};
// What the service offers once the error page shows: a grid of these is
// the fresh one, never the one from before the error.
const std::vector<std::string> kAfter{"paint", "music", "story"};

// A service that denies every launch and then tells nothing, whose state
// the test changes while the error page shows.
class DenyingService : public test_support::ScriptedService {
public:
  DenyingService()
      : ScriptedService([this] { return current(); },
                        [](testsupport::FakeConnection& conn) {
                          conn.write(wire::ok_line(R"({"reasons":[{"code":"quota_exhausted","used":{"secs":5,)"
                                                   R"("nanos":0},"quota":{"secs":5,"nanos":0}}]})"));
                        }) {}

  void offer(std::string snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
  }

private:
  std::string current() {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }

  std::mutex mutex_;
  std::string snapshot_ = wire::snapshot(kBefore);
};

class ErrorPageTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(testsupport::gtk::init()) << "no display: run the tests under xvfb-run"; }
  void TearDown() override { close_window(); }

  static GtkApplication* application() {
    return testsupport::gtk::registered_application("org.quillarn.launcher.errorpagetest");
  }

  // Opens the window, focuses it on the X server, launches "paint" with a
  // click and waits for the denial's error page, its "OK" holding the focus.
  // The page goes back by itself after `timeout`: by default not before
  // the test ends, so that only a press can take it back.
  void open_and_get_denied(DenyingService& service, std::chrono::milliseconds timeout = 24h) {
    LauncherApp::build_ui(application(), service.socket_path());
    GList* windows = gtk_application_get_windows(application());
    ASSERT_NE(windows, nullptr);
    window_ = GTK_WINDOW(windows->data);
    stack_ = GTK_STACK(gtk_window_get_child(window_));
    error_page_set_timeout(QUILLARN_ERROR_PAGE(gtk_stack_get_child_by_name(stack_, "error")), timeout);
    ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == kBefore && laid_out(); }));
    ASSERT_TRUE(test_support::raise_and_focus(window_, xid_));
    ASSERT_TRUE(wait_for([&] { return !gtk_stack_get_transition_running(stack_); }));
    selected_before_ = launcher_grid_selected_tile(grid());
    ASSERT_NE(selected_before_, nullptr);

    g_signal_emit_by_name(launcher_grid_tiles(grid()).at(0), "clicked");
    ASSERT_TRUE(wait_for([&] { return page() == "error" && !gtk_stack_get_transition_running(stack_); }));
    ASSERT_NE(back(), nullptr);
    EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(back()))) << "the OK button does not hold the focus";
    service.offer(wire::snapshot(kAfter));

    // Every page the window shows from here on.
    pages_seen_.clear();
    g_signal_connect(stack_, "notify::visible-child-name", G_CALLBACK(+[](GtkStack* stack, GParamSpec*, gpointer seen) {
                       static_cast<std::vector<std::string>*>(seen)->emplace_back(
                           gtk_stack_get_visible_child_name(stack));
                     }),
                     &pages_seen_);
  }

  void close_window() {
    if (window_ == nullptr) return;
    gtk_window_destroy(window_);
    window_ = nullptr;
    testsupport::gtk::drain_main_loop();
  }

public:
  // The ways back the tests name in their tables.
  void type(const char* key) {
    ASSERT_TRUE(gtk_window_is_active(window_)) << "another window took the focus";
    ASSERT_TRUE(testsupport::gtk::xdotool({"key", key}));
  }

  // A click of the X server's pointer in the middle of the OK button.
  void click_back() {
    graphene_point_t at;
    const graphene_point_t middle =
        GRAPHENE_POINT_INIT(gtk_widget_get_width(GTK_WIDGET(back())) / 2.0f, gtk_widget_get_height(GTK_WIDGET(back())) / 2.0f);
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(back()), GTK_WIDGET(window_), &middle, &at));
    ASSERT_TRUE(testsupport::gtk::xdotool({"mousemove", "--window", xid_, std::to_string(static_cast<int>(at.x)),
                                           std::to_string(static_cast<int>(at.y)), "click", "1"}));
  }

protected:
  // The window went from the error page to `page_after`, at most through
  // the loading page (which a quick answer may leave out), and showed no
  // other page on the way.
  void expect_went_back_to(const std::string& page_after) {
    if (pages_seen_.empty()) {
      ADD_FAILURE() << "the error page stayed";
      return;
    }
    EXPECT_EQ(pages_seen_.back(), page_after) << ::testing::PrintToString(pages_seen_);
    for (const auto& seen : pages_seen_) {
      EXPECT_TRUE(seen == "loading" || seen == page_after) << ::testing::PrintToString(pages_seen_);
    }
  }

  [[nodiscard]] std::string page() const { return gtk_stack_get_visible_child_name(stack_); }
  static bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds patience = 20s) {
    return testsupport::gtk::wait_until(condition, patience);
  }
  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }
  GtkButton* back() const {
    return GTK_BUTTON(testsupport::gtk::find_widget(gtk_stack_get_child_by_name(stack_, "error"), [](GtkWidget* w) {
      return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "OK") == 0;
    }));
  }
  [[nodiscard]] std::vector<std::string> tile_labels() const {
    std::vector<std::string> out;
    for (auto* tile : launcher_grid_tiles(grid())) out.emplace_back(gtk_label_get_text(launcher_tile_label(tile)));
    return out;
  }
  bool laid_out() const {
    for (auto* tile : launcher_grid_tiles(grid())) {
      if (gtk_widget_get_width(GTK_WIDGET(tile)) <= 0) return false;
    }
    return true;
  }

  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
  std::string xid_;
  LauncherTile* selected_before_ = nullptr;
  std::vector<std::string> pages_seen_;
  testsupport::gtk::PointerLock lock_;
};

// Each way back asks the service again and shows the grid it offers now,
// without launching anything more.
TEST_F(ErrorPageTest, EveryWayBackShowsTheServicesGridOfNow) {
  struct Way {
    const char* name;
    std::function<void(ErrorPageTest&, VirtualPad&)> press;
  };
  const auto key = [](const char* name) { return [name](ErrorPageTest& t, VirtualPad&) { t.type(name); }; };
  const auto button = [](SDL_GameControllerButton b) { return [b](ErrorPageTest&, VirtualPad& pad) { pad.press(b); }; };
  const std::vector<Way> ways{
      {"Return", key("Return")},
      {"keypad Enter", key("KP_Enter")},
      {"space", key("space")},
      {"Escape", key("Escape")},
      {"pad A", button(SDL_CONTROLLER_BUTTON_A)},
      {"pad B", button(SDL_CONTROLLER_BUTTON_B)},
      {"pad Start", button(SDL_CONTROLLER_BUTTON_START)},
      {"a click", [](ErrorPageTest& t, VirtualPad&) { t.click_back(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    DenyingService service;
    open_and_get_denied(service);
    ASSERT_FALSE(HasFatalFailure());
    {
      // The window's poller opened SDL; the pad goes before the window does.
      VirtualPad pad;
      way.press(*this, pad);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == kAfter; }))
          << page() << " " << ::testing::PrintToString(tile_labels());
    }
    expect_went_back_to("grid");
    EXPECT_EQ(service.launches().size(), 1u);
    close_window();
  }
}

// With nothing pressed at all, the page's own timeout takes it back. (The
// page waits kErrorPageTimeout unless told otherwise; here the wait is cut
// short once the page shows, so that the test does not sit through it.)
TEST_F(ErrorPageTest, LeftAloneThePageGoesBackByItself) {
  DenyingService service;
  open_and_get_denied(service);
  ASSERT_FALSE(HasFatalFailure());
  error_page_set_timeout(QUILLARN_ERROR_PAGE(gtk_stack_get_child_by_name(stack_, "error")), 100ms);
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == kAfter; }));
  expect_went_back_to("grid");
  EXPECT_EQ(service.launches().size(), 1u);
}

// Behind the error page the grid keeps its selection: neither the arrows
// nor the pad's D-pad or stick move it, and nothing launches.
TEST_F(ErrorPageTest, MovesWhileThePageShowsDoNothing) {
  DenyingService service;
  open_and_get_denied(service);
  ASSERT_FALSE(HasFatalFailure());
  VirtualPad pad;
  for (const char* key : {"Right", "Down", "d", "s"}) {
    type(key);
    ASSERT_FALSE(HasFatalFailure());
  }
  for (auto b : {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_DOWN}) pad.press(b);
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  // The keys' releases and several polls go by.
  testsupport::gtk::run_main_loop_for(300ms);
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
  EXPECT_EQ(page(), "error");
  EXPECT_EQ(launcher_grid_selected_tile(grid()), selected_before_);
  EXPECT_EQ(service.launches().size(), 1u);
  EXPECT_TRUE(pages_seen_.empty()) << ::testing::PrintToString(pages_seen_);
}

// Whatever changed at the service while the child read the page is what
// the window shows after it; the grid from before the error never comes
// back.
TEST_F(ErrorPageTest, GoingBackShowsWhatTheServiceIsDoingNow) {
  struct Case {
    const char* name;
    std::function<void(DenyingService&)> meanwhile;
    const char* page_after;
  };
  const std::vector<Case> cases{
      {"a session started", [](DenyingService& s) { s.offer(wire::snapshot(kAfter, "Paint")); }, "session"},
      // New connections find no socket; the event connection stays open,
      // so only the way back can tell.
      {"the service went away", [](DenyingService& s) { std::filesystem::remove(s.socket_path()); }, "disconnected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DenyingService service;
    open_and_get_denied(service);
    ASSERT_FALSE(HasFatalFailure());
    c.meanwhile(service);
    type("Return");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(wait_for([&] { return page() == c.page_after; })) << page();
    // A late render of anything else would show in this time.
    testsupport::gtk::run_main_loop_for(300ms);
    expect_went_back_to(c.page_after);
    close_window();
  }
}

// The page says under its heading what the caption said of the tile, and
// the way back puts the child on the tile they chose, in the fresh grid the
// service offers then.
TEST_F(ErrorPageTest, SaysWhyAndGoesBackToTheTileTheChildChose) {
  DenyingService service;
  LauncherApp::build_ui(application(), service.socket_path());
  GList* windows = gtk_application_get_windows(application());
  ASSERT_NE(windows, nullptr);
  window_ = GTK_WINDOW(windows->data);
  stack_ = GTK_STACK(gtk_window_get_child(window_));
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == kBefore; }));
  LauncherTile* music = launcher_grid_tiles(grid()).at(1);
  g_signal_emit_by_name(music, "clicked");
  ASSERT_TRUE(wait_for([&] { return page() == "error"; }));

  const auto label_with = [&](const char* css_class) {
    return GTK_LABEL(testsupport::gtk::find_widget(gtk_stack_get_child_by_name(stack_, "error"), [&](GtkWidget* w) {
      return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, css_class);
    }));
  };
  GtkLabel* heading = label_with("error-label");
  GtkLabel* sentence = label_with("error-sentence");
  ASSERT_NE(heading, nullptr);
  ASSERT_NE(sentence, nullptr);
  EXPECT_STREQ(gtk_label_get_text(heading), "Daily quota exhausted");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(sentence)));
  EXPECT_STREQ(gtk_label_get_text(sentence), "Today's time for this is used up");

  service.offer(wire::snapshot(kAfter));
  g_signal_emit_by_name(back(), "clicked");
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == kAfter; })) << page();
  LauncherTile* selected = launcher_grid_selected_tile(grid());
  ASSERT_NE(selected, nullptr);
  ASSERT_TRUE(launcher_tile_entry_id(selected).has_value());
  EXPECT_EQ(launcher_tile_entry_id(selected)->str(), "music");
  EXPECT_EQ(service.launches().size(), 1u);
}

}  // namespace
}  // namespace quillarn::launcher
