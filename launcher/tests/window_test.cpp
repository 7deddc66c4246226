// The launcher window in this process, on a real X server, against the
// stand-in service and a scripted fake service on real sockets. Each test
// reaches a page through what the service does and checks what the user
// sees: the page shown, its texts and the tiles.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_app.hpp"
#include "example_sim.hpp"
#include "grid/launcher_grid_private.hpp"
#include "log_capture.hpp"
#include "quillarn/testsupport/fake_service.hpp"
#include "quillarn/testsupport/gate.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/process.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "scripted_service.hpp"
#include "tile/launcher_tile_private.hpp"

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeConnection;
using testsupport::FakeService;
using test_support::approve_launch;
using test_support::ScriptedService;
namespace wire = testsupport::wire;

constexpr auto kPatience = 20s;


// ------------------------------------------------------------ what the user sees

GtkSpinner* find_spinner(GtkWidget* widget) {
  return GTK_SPINNER(testsupport::gtk::find_widget(widget, [](GtkWidget* w) { return GTK_IS_SPINNER(w); }));
}

GtkWidget* find_button(GtkWidget* widget, const char* label) {
  return testsupport::gtk::find_widget(widget, [&](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), label) == 0;
  });
}

// One launcher window built by the application's own activation code,
// inside this test process. The application is registered without
// uniqueness so that tests never meet each other on the session bus.
class WindowTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(testsupport::gtk::init()) << "no display: run the tests under xvfb-run"; }

  void TearDown() override {
    close_app();
    logger(kAppTarget)->set_level(spdlog::level::info);
  }

  void close_app() {
    if (app_ == nullptr) return;
    for (GList* w = gtk_application_get_windows(app_); w != nullptr; w = gtk_application_get_windows(app_)) {
      gtk_window_destroy(GTK_WINDOW(w->data));
    }
    testsupport::gtk::drain_main_loop();
    pages_seen_.clear();
  }

  static GtkApplication* application() { return testsupport::gtk::registered_application("org.quillarn.launcher.test"); }

  void open_window(const std::filesystem::path& socket) {
    app_ = application();
    LauncherApp::build_ui(app_, socket);
    GList* windows = gtk_application_get_windows(app_);
    ASSERT_NE(windows, nullptr);
    window_ = GTK_WINDOW(windows->data);
    stack_ = GTK_STACK(gtk_window_get_child(window_));
    // The page the window was built with, then each switch, and whether
    // a fade began with it: GtkStack tells of the new page first and starts
    // the fade after.
    pages_seen_ = {PageSwitch{page(), false}};
    g_signal_connect(stack_, "notify::visible-child-name", G_CALLBACK(+[](GtkStack* stack, GParamSpec*, gpointer self) {
                       static_cast<WindowTest*>(self)->pages_seen_.push_back(
                           PageSwitch{gtk_stack_get_visible_child_name(stack), false});
                     }),
                     this);
    g_signal_connect(stack_, "notify::transition-running", G_CALLBACK(+[](GtkStack* stack, GParamSpec*, gpointer self) {
                       auto& seen = static_cast<WindowTest*>(self)->pages_seen_;
                       if (gtk_stack_get_transition_running(stack) && !seen.empty()) seen.back().fading = true;
                     }),
                     this);
  }

  // The pages in pages_seen_, in order.
  [[nodiscard]] std::vector<std::string> page_names() const {
    std::vector<std::string> out;
    for (const auto& seen : pages_seen_) out.push_back(seen.page);
    return out;
  }

  [[nodiscard]] std::string page() const { return gtk_stack_get_visible_child_name(stack_); }

  bool wait_for(const std::function<bool()>& condition) { return testsupport::gtk::wait_until(condition, kPatience); }
  bool wait_for_page(const std::string& name) {
    return wait_for([&] { return page() == name; });
  }

  // The texts of every label on a page, in tree order.
  [[nodiscard]] std::vector<std::string> texts_on(const char* page_name) const {
    return testsupport::gtk::label_texts(gtk_stack_get_child_by_name(stack_, page_name));
  }

  // Whether the spinner of a page turns.
  [[nodiscard]] bool spinning_on(const char* page_name) const {
    return gtk_spinner_get_spinning(find_spinner(gtk_stack_get_child_by_name(stack_, page_name)));
  }

  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }

  [[nodiscard]] std::vector<std::string> tile_labels() const {
    std::vector<std::string> out;
    for (auto* tile : launcher_grid_tiles(grid())) out.emplace_back(gtk_label_get_text(launcher_tile_label(tile)));
    return out;
  }

  bool tiles_all_sensitive(bool sensitive) const {
    auto tiles = launcher_grid_tiles(grid());
    return std::all_of(tiles.begin(), tiles.end(),
                       [&](auto* t) { return gtk_widget_get_sensitive(GTK_WIDGET(t)) == sensitive; });
  }

  LauncherTile* tile_labelled(const std::string& label) const {
    for (auto* tile : launcher_grid_tiles(grid())) {
      if (gtk_label_get_text(launcher_tile_label(tile)) == label) return tile;
    }
    return nullptr;
  }

  void click_tile(const std::string& label) {
    LauncherTile* tile = tile_labelled(label);
    ASSERT_NE(tile, nullptr) << label;
    // What a pointer click does: the button's "clicked".
    g_signal_emit_by_name(tile, "clicked");
  }

  void click_retry() {
    GtkWidget* retry = find_button(gtk_stack_get_child_by_name(stack_, "disconnected"), "Retry");
    ASSERT_NE(retry, nullptr);
    g_signal_emit_by_name(retry, "clicked");
  }

  // Every window's connection thread runs until the process ends, so the
  // capture is attached once, before the first one starts, and stays.
  static test_logs::LogCapture& capture() {
    static auto* logs = new test_logs::LogCapture(std::vector<std::string>{kAppTarget, kClientTarget, kStateTarget});
    return *logs;
  }
  test_logs::LogCapture& logs_ = (capture().clear(), capture());
  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
  struct PageSwitch {
    std::string page;
    bool fading;
    friend bool operator==(const PageSwitch&, const PageSwitch&) = default;
    friend void PrintTo(const PageSwitch& seen, std::ostream* out) {
      *out << seen.page << (seen.fading ? " (faded in)" : " (at once)");
    }
  };
  std::vector<PageSwitch> pages_seen_;
};

// ------------------------------------------------------------ the stand-in service

using Sim = test_support::ExampleSim;

const std::vector<std::string> kExampleEnabled{
    "Drawing Pad",   "Story Writer", "Music Maker", "Star Explorer", "Number Fun",  "Word Book",   "Kart Racer",
    "Block Builder", "Cartoons",     "Bedtime Stories", "Dino Park", "Treasure Hunt", "Sing Along", "Farm Friends",
    "Chess Club",    "World Atlas",  "Ocean Quest", "Robot Lab",     "Photo Booth"};

class WindowWithSim : public WindowTest {
protected:
  testsupport::TempDir dir_;
  std::filesystem::path socket_ = dir_.path() / "quillarnd.sock";
};

TEST_F(WindowWithSim, ShowsExactlyTheEnabledEntriesAndFollowsASessionToItsEnd) {
  Sim sim(socket_);
  open_window(socket_);
  ASSERT_TRUE(wait_for_page("grid"));
  ASSERT_TRUE(wait_for([&] { return tile_labels() == kExampleEnabled; })) << ::testing::PrintToString(tile_labels());
  EXPECT_TRUE(tiles_all_sensitive(true));
  // The service was up before the window: at no moment of its start did it
  // say that the system is not ready.
  const auto started = page_names();
  EXPECT_EQ(std::count(started.begin(), started.end(), "disconnected"), 0) << ::testing::PrintToString(started);

  click_tile("Drawing Pad");
  ASSERT_TRUE(wait_for_page("session"));
  // The approval names the session by the entry's id, the service's
  // session_started event by the entry's name; the two come over different
  // connections, and whichever is applied last is shown.
  const auto session_text = [&] { return texts_on("session").at(0); };
  EXPECT_TRUE(wait_for([&] { return session_text() == "Loading: drawing-pad" || session_text() == "Loading: Drawing Pad"; }))
      << session_text();
  EXPECT_EQ(texts_on("session").at(1), "Please wait while the application starts");

  sim.control("end-session");
  ASSERT_TRUE(wait_for_page("grid"));
  EXPECT_EQ(tile_labels(), kExampleEnabled);
  EXPECT_TRUE(tiles_all_sensitive(true));
}

TEST_F(WindowWithSim, ADeniedLaunchShowsTheReasonsOnTheErrorPage) {
  Sim sim(socket_);
  open_window(socket_);
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && !tile_labels().empty(); }));
  click_tile("Kart Racer");
  ASSERT_TRUE(wait_for_page("error"));
  // Under the reasons, what the caption said of the tile, then the button
  // that goes back.
  EXPECT_EQ(texts_on("error"),
            (std::vector<std::string>{"Daily quota exhausted", "Today's time for this is used up", "OK"}));
}

TEST_F(WindowWithSim, SuspendCoversTheWindowAtOnceAndResumeBringsTheGridBack) {
  Sim sim(socket_);
  open_window(socket_);
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && !tile_labels().empty(); }));
  ASSERT_TRUE(wait_for([&] { return !gtk_stack_get_transition_running(stack_); }));
  pages_seen_.clear();
  sim.control("suspend");
  ASSERT_TRUE(wait_for_page("loading"));
  // No cross-fade: the old page is gone from the screen the moment it switches.
  EXPECT_FALSE(gtk_stack_get_transition_running(stack_));
  // Only the spinner on screen turns, and only while the window is the
  // active one: a turning one on a hidden page would keep the window
  // redrawing. The focus is one for the X server, which tests of other
  // processes move while they hold the lock.
  testsupport::PointerLock lock;
  gtk_window_present(window_);
  ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(window_); }));
  EXPECT_TRUE(spinning_on("loading"));
  EXPECT_FALSE(spinning_on("session"));
  sim.control("resume");
  ASSERT_TRUE(wait_for_page("grid"));
  EXPECT_EQ(tile_labels(), kExampleEnabled);
  ASSERT_TRUE(wait_for([&] { return !gtk_stack_get_transition_running(stack_); }));
  EXPECT_FALSE(spinning_on("loading"));
  // The cover at once, and then straight back to the grid, which fades in
  // as on any other change.
  EXPECT_EQ(pages_seen_, (std::vector<PageSwitch>{{"loading", false}, {"grid", true}}));
}

TEST_F(WindowWithSim, ServiceDownAtStartShowsSystemNotReadyAndRetryProbesIt) {
  open_window(socket_);
  ASSERT_TRUE(wait_for_page("disconnected"));
  EXPECT_EQ(texts_on("disconnected"), (std::vector<std::string>{"System not ready", "Retry"}));

  logs_.clear();
  click_retry();
  ASSERT_TRUE(wait_for([&] {
    auto m = logs_.messages();
    return std::find_if(m.begin(), m.end(), [](auto& s) { return s.starts_with("Reconnect failed"); }) != m.end();
  }));
  auto messages = logs_.messages();
  auto retry = std::find(messages.begin(), messages.end(), "Retry connection requested");
  ASSERT_NE(retry, messages.end());
  auto failed = std::find_if(messages.begin(), messages.end(), [](auto& s) { return s.starts_with("Reconnect failed"); });
  EXPECT_LT(retry, failed);
  ASSERT_TRUE(wait_for_page("disconnected"));

  // Once the service is up, the connection loop brings the grid on its own.
  Sim sim(socket_);
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == kExampleEnabled; }));
}

// ------------------------------------------------------------ a scripted service

const std::vector<std::string> kPaintAndMusic{"paint", "music"};

TEST_F(WindowTest, AClickSendsOneLaunchAndAnApprovalShowsTheEntryId) {
  ScriptedService service(wire::snapshot(kPaintAndMusic), approve_launch);
  open_window(service.socket_path());
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == kPaintAndMusic; }));
  // The first tile is selected and holds the keyboard focus.
  GtkWidget* focus = gtk_window_get_focus(window_);
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus == GTK_WIDGET(tile_labelled("paint")) || gtk_widget_is_ancestor(focus, GTK_WIDGET(tile_labelled("paint"))));

  click_tile("music");
  ASSERT_TRUE(wait_for_page("session"));
  EXPECT_EQ(texts_on("session").at(0), "Loading: music");
  EXPECT_EQ(service.launches(),
            std::vector<std::string>{R"({"request_id":1,"api_version":1,"method":"launch","params":{"id":"music"}})"});
}

TEST_F(WindowTest, TheLaunchKeyLaunchesTheSelectedTile) {
  ScriptedService service(wire::snapshot(kPaintAndMusic), [](FakeConnection& conn) {
    conn.write(wire::ok_line(R"({"reasons":[{"code":"outside_time_window"},{"code":"cooldown_active","available_at":"2026-01-01T10:00:00Z"}]})"));
  });
  open_window(service.socket_path());
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == kPaintAndMusic; }));
  // Moves follow the tiles' places on screen: wait for the first layout.
  ASSERT_TRUE(wait_for([&] { return gtk_widget_get_width(GTK_WIDGET(tile_labelled("music"))) > 0; }));
  launcher_grid_move_selection(grid(), 1, 0);
  launcher_grid_launch_selected(grid());
  ASSERT_TRUE(wait_for_page("error"));
  EXPECT_EQ(texts_on("error"),
            (std::vector<std::string>{"Outside allowed time window, Cooldown period active",
                                      "Outside allowed time window", "OK"}));
  EXPECT_EQ(service.launches(),
            std::vector<std::string>{R"({"request_id":1,"api_version":1,"method":"launch","params":{"id":"music"}})"});
}

TEST_F(WindowTest, AFailedLaunchGoesBackToTheGridOrWaitsForTheRunningSession) {
  struct Case {
    const char* name;
    std::optional<std::string> running_session;
    const char* page_after;
  };
  for (const Case& c : {Case{"no session runs", std::nullopt, "grid"}, Case{"a session runs", "Paint", "loading"}}) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    // The event connection's snapshot shows no session; the state request
    // after the failed launch sees the one the case says.
    std::atomic<bool> launched{false};
    ScriptedService service(
        [&] { return launched ? wire::snapshot(kPaintAndMusic, c.running_session) : wire::snapshot(kPaintAndMusic); },
        [&](FakeConnection& conn) {
      launched = true;
      conn.write(wire::err_line("internal", "spawn failed"));
    });
    open_window(service.socket_path());
    ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == kPaintAndMusic; }));
    click_tile("paint");
    ASSERT_TRUE(wait_for([&] {
      auto m = logs_.messages();
      return std::any_of(m.begin(), m.end(), [](auto& s) { return s.starts_with("Launch failed on server"); });
    }));
    ASSERT_TRUE(wait_for_page(c.page_after));
    // Give a wrong late render the chance to show.
    testsupport::gtk::run_main_loop_for(300ms);
    EXPECT_EQ(page(), c.page_after);
    EXPECT_TRUE(tiles_all_sensitive(std::string(c.page_after) == "grid"));
    close_app();
  }
}

TEST_F(WindowTest, AServiceThatNeverAnswersALaunchLeavesTheWindowResponsive) {
  testsupport::Gate never;
  ScriptedService service(wire::snapshot({"paint", "music"}), [&](FakeConnection&) { never.wait(std::chrono::minutes(5)); });
  testsupport::OpenOnExit release{never};
  open_window(service.socket_path());
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == kPaintAndMusic; }));
  click_tile("paint");
  ASSERT_TRUE(wait_for_page("loading"));
  EXPECT_TRUE(tiles_all_sensitive(false));

  // The main loop goes on: the Retry button answers, the window draws the
  // retry's Connecting (the same page), and its probe, on a connection of
  // its own, finds the service up, so nothing else is shown.
  logger(kAppTarget)->set_level(spdlog::level::debug);
  logs_.clear();
  pages_seen_.clear();
  click_retry();
  ASSERT_TRUE(wait_for([&] {
    auto m = logs_.messages();
    return std::find(m.begin(), m.end(), "Rendering state state=Connecting") != m.end();
  })) << ::testing::PrintToString(logs_.messages());
  EXPECT_EQ(page(), "loading");
  auto messages = logs_.messages();
  EXPECT_LT(std::find(messages.begin(), messages.end(), "Retry connection requested"),
            std::find(messages.begin(), messages.end(), "Rendering state state=Connecting"));
  ASSERT_TRUE(wait_for([&] { return service.state_requests() >= 2; }));
  testsupport::gtk::run_main_loop_for(300ms);
  EXPECT_EQ(page(), "loading");
  EXPECT_EQ(page_names(), std::vector<std::string>{}) << "the retry showed another page";
  EXPECT_EQ(service.launches().size(), 1u);
}

// Frames in which the window animated something while the main loop ran
// for `duration`: the frame clock's update phase runs only for animations
// (a turning spinner, a CSS transition). A paint alone is not counted: on
// the shared X server of a parallel test run, other tests' windows come and
// go and expose parts of ours, which GTK repaints without animating.
int frames_animated(GtkWindow* window, std::chrono::milliseconds duration) {
  int frames = 0;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
  const gulong handler =
      g_signal_connect(clock, "update", G_CALLBACK(+[](GdkFrameClock*, gpointer count) { ++*static_cast<int*>(count); }),
                       &frames);
  testsupport::gtk::run_main_loop_for(duration);
  g_signal_handler_disconnect(clock, handler);
  return frames;
}

// The activity's window: full screen over the launcher, and given the focus
// as a window manager gives it to a new window. Without one (Xvfb), the
// second present is what asks the X server for the focus; the first only
// maps the window.
GtkWindow* cover_with_activity() {
  GtkWindow* activity = GTK_WINDOW(gtk_window_new());
  gtk_window_fullscreen(activity);
  gtk_window_present(activity);
  testsupport::gtk::wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(activity)); });
  gtk_window_present(activity);
  return activity;
}

TEST_F(WindowTest, ASpinnerTurnsOnlyWhileItsWindowIsTheActiveOne) {
  struct Case {
    const char* page;
    bool approves;  // or never answers the launch
  };
  // The activity covers the screen, and the focus is one for the X server:
  // tests of other processes that need either wait.
  testsupport::PointerLock lock;
  for (const Case& c : {Case{"session", true}, Case{"loading", false}}) {
    SCOPED_TRACE(c.page);
    testsupport::Gate never;
    ScriptedService service(wire::snapshot(kPaintAndMusic), [&](FakeConnection& conn) {
      if (c.approves) approve_launch(conn);
      else never.wait(std::chrono::minutes(5));
    });
    testsupport::OpenOnExit release{never};
    open_window(service.socket_path());
    ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == kPaintAndMusic; }));
    click_tile("paint");
    ASSERT_TRUE(wait_for_page(c.page));
    gtk_window_present(window_);
    ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(window_); }));
    EXPECT_TRUE(wait_for([&] { return spinning_on(c.page); }));
    EXPECT_GT(frames_animated(window_, 500ms), 0);

    GtkWindow* activity = cover_with_activity();
    ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(activity) && !gtk_window_is_active(window_); }));
    EXPECT_TRUE(wait_for([&] { return !spinning_on(c.page); }));
    // Losing the focus restyles the window, and its transitions may end
    // late on a loaded machine; once they have, nothing keeps animating
    // behind the activity. A spinner that still turned would never let it go
    // quiet: it animates every frame, some 60 a second. How many frames other
    // tests' windows on the same X server cost ours now and then is no
    // question for this test.
    EXPECT_TRUE(wait_for([&] { return frames_animated(window_, 300ms) == 0; }));

    // Back in the launcher.
    gtk_window_present(window_);
    ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(window_); }));
    EXPECT_TRUE(wait_for([&] { return spinning_on(c.page); }));
    EXPECT_GT(frames_animated(window_, 500ms), 0);
    gtk_window_destroy(activity);
    close_app();
  }
}

TEST_F(WindowTest, ShutdownDisconnectsAndAFreshSnapshotFollowsAfterTheRetryDelay) {
  testsupport::Gate shut_down, hold;
  FakeService fake([&](FakeConnection& conn) {
    if (conn.index() == 0) {
      if (!wire::serve_until_subscribed(conn, wire::snapshot({"paint"}))) return;
      shut_down.wait();
      conn.write(wire::event_line(R"({"type":"shutdown"})"));
      return;  // and the service closes the connection as it stops
    }
    if (wire::serve_until_subscribed(conn, wire::snapshot(kPaintAndMusic))) hold.wait(std::chrono::minutes(5));
  });
  testsupport::OpenOnExit release{hold}, release_shutdown{shut_down};
  open_window(fake.socket_path());
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == std::vector<std::string>{"paint"}; }));

  shut_down.open();
  ASSERT_TRUE(wait_for_page("disconnected"));
  const auto disconnected_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == kPaintAndMusic; }));
  // The loop waits its retry delay of 2 s before it fetches the new state.
  EXPECT_GE(std::chrono::steady_clock::now() - disconnected_at, 1500ms);
  EXPECT_EQ(fake.connection_count(), 2u);
}

}  // namespace
}  // namespace quillarn::launcher
