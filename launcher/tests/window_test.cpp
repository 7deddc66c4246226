// The launcher window in this process, on a real X server, against the
// stand-in service and a scripted fake service on real sockets. Each test
// reaches a page through what the service does and checks what the user
// sees: the page shown, its texts and the tiles.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "log_capture.hpp"
#include "quillarn/testsupport/fake_service.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/process.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "quillarn/testsupport/wire.hpp"
#include "tile/launcher_tile_private.hpp"

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeConnection;
using testsupport::FakeService;
namespace wire = testsupport::wire;

constexpr auto kPatience = 20s;

// Runs the main loop for a while, for a wrong late change to show itself.
void settle(std::chrono::milliseconds time) {
  testsupport::gtk::wait_until([] { return false; }, time);
}

// ------------------------------------------------------------ what the user sees

std::vector<GtkWidget*> children_of(GtkWidget* widget) {
  std::vector<GtkWidget*> out;
  for (GtkWidget* c = gtk_widget_get_first_child(widget); c != nullptr; c = gtk_widget_get_next_sibling(c)) {
    out.push_back(c);
  }
  return out;
}

// The texts of every label under `widget`, in tree order.
void collect_label_texts(GtkWidget* widget, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  for (GtkWidget* child : children_of(widget)) collect_label_texts(child, out);
}

GtkWidget* find_button(GtkWidget* widget, const char* label) {
  if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0) return widget;
  for (GtkWidget* child : children_of(widget)) {
    if (GtkWidget* found = find_button(child, label)) return found;
  }
  return nullptr;
}

// One launcher window built by the application's own activation code,
// inside this test process. The application is registered without
// uniqueness so that tests never meet each other on the session bus.
class WindowTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(testsupport::gtk::init()) << "no display: run the tests under xvfb-run"; }

  void TearDown() override { close_app(); }

  void close_app() {
    if (app_ == nullptr) return;
    for (GList* w = gtk_application_get_windows(app_); w != nullptr; w = gtk_application_get_windows(app_)) {
      gtk_window_destroy(GTK_WINDOW(w->data));
    }
    testsupport::gtk::drain_main_loop();
    g_clear_object(&app_);
    pages_seen_.clear();
  }

  void open_window(const std::filesystem::path& socket) {
    app_ = gtk_application_new("org.quillarn.launcher.test", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(app_), nullptr, nullptr));
    LauncherApp::build_ui(app_, socket);
    GList* windows = gtk_application_get_windows(app_);
    ASSERT_NE(windows, nullptr);
    window_ = GTK_WINDOW(windows->data);
    stack_ = GTK_STACK(gtk_window_get_child(window_));
    g_signal_connect(stack_, "notify::visible-child-name", G_CALLBACK(+[](GtkStack* stack, GParamSpec*, gpointer self) {
                       static_cast<WindowTest*>(self)->pages_seen_.emplace_back(gtk_stack_get_visible_child_name(stack));
                     }),
                     this);
  }

  [[nodiscard]] std::string page() const { return gtk_stack_get_visible_child_name(stack_); }

  bool wait_for(const std::function<bool()>& condition) { return testsupport::gtk::wait_until(condition, kPatience); }
  bool wait_for_page(const std::string& name) {
    return wait_for([&] { return page() == name; });
  }

  [[nodiscard]] std::vector<std::string> texts_on(const char* page_name) const {
    std::vector<std::string> out;
    collect_label_texts(gtk_stack_get_child_by_name(stack_, page_name), out);
    return out;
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
  std::vector<std::string> pages_seen_;
};

// ------------------------------------------------------------ the stand-in service

// quillarnd-sim with the example policy, driven through its control input.
class Sim {
public:
  explicit Sim(const std::filesystem::path& socket)
      : process_(QUILLARN_SIM_EXE, {"--socket", socket.string(), "--policy", QUILLARN_SIM_POLICY}) {
    EXPECT_TRUE(process_.wait_for_stdout("listening"));
  }
  // Sends a control command and waits for its "ok".
  void control(const std::string& command) {
    process_.write_stdin(command + "\n");
    const std::string word = command.substr(0, command.find(' '));
    EXPECT_TRUE(process_.wait_for_stdout("ok " + word)) << process_.stdout_text();
  }

private:
  testsupport::ChildProcess process_;
};

const std::vector<std::string> kExampleEnabled{"Drawing Pad", "Story Writer", "Music Maker", "Star Explorer",
                                               "Number Fun",  "Word Book",    "Kart Racer",  "Block Builder",
                                               "Cartoons"};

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

  click_tile("Drawing Pad");
  ASSERT_TRUE(wait_for_page("session"));
  // The approval shows the entry's id; the service's session_started event
  // then brings the entry's name.
  ASSERT_TRUE(wait_for([&] { return texts_on("session").at(0) == "Loading: Drawing Pad"; }))
      << texts_on("session").at(0);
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
  EXPECT_EQ(texts_on("error"), std::vector<std::string>{"Daily quota exhausted"});
  // Tiles stay off until the next entry list.
  EXPECT_TRUE(tiles_all_sensitive(false));
}

TEST_F(WindowWithSim, SuspendCoversTheWindowAtOnceAndResumeBringsTheGridBack) {
  Sim sim(socket_);
  open_window(socket_);
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && !tile_labels().empty(); }));
  sim.control("suspend");
  ASSERT_TRUE(wait_for_page("loading"));
  // No cross-fade: the old page is gone from the screen the moment it switches.
  EXPECT_FALSE(gtk_stack_get_transition_running(stack_));
  sim.control("resume");
  ASSERT_TRUE(wait_for_page("grid"));
  EXPECT_EQ(tile_labels(), kExampleEnabled);
}

TEST_F(WindowWithSim, ServiceDownAtStartShowsSystemNotReadyAndRetryProbesIt) {
  open_window(socket_);
  ASSERT_TRUE(wait_for_page("disconnected"));
  EXPECT_EQ(texts_on("disconnected"), (std::vector<std::string>{"System not ready", "Retry"}));

  logs_.clear();
  click_retry();
  // The retry publishes Connecting at once, before its probe fails.
  EXPECT_EQ(page(), "loading");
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

// Serves the event connection (connection 0 after a snapshot of `ids`) and
// hands every other connection to `requests`.
FakeService::Handler service(std::vector<std::string> ids, std::function<void(FakeConnection&)> requests) {
  return [ids = std::move(ids), requests = std::move(requests)](FakeConnection& conn) {
    if (conn.index() == 0) {
      if (!wire::serve_until_subscribed(conn, wire::snapshot_json(ids))) return;
      while (conn.read_line()) {
      }
      return;
    }
    requests(conn);
  };
}

TEST_F(WindowTest, AClickSendsOneLaunchAndAnApprovalShowsTheEntryId) {
  FakeService fake(service({"paint", "music"}, [](FakeConnection& conn) {
    if (!conn.read_line()) return;
    conn.write(wire::ok_line(1, R"({"session_id":"0b7e0d4e-7c1f-4a55-9d7e-2f3a4b5c6d7e"})"));
  }));
  open_window(fake.socket_path());
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == std::vector<std::string>{"paint", "music"}; }));
  click_tile("music");
  ASSERT_TRUE(wait_for_page("session"));
  EXPECT_EQ(texts_on("session").at(0), "Loading: music");

  std::vector<std::string> launches;
  for (const auto& r : fake.received()) {
    if (r.line.find("\"launch\"") != std::string::npos) launches.push_back(r.line);
  }
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_NE(launches[0].find(R"("entry_id":"music")"), std::string::npos) << launches[0];
}

TEST_F(WindowTest, TheLaunchKeyLaunchesTheSelectedTile) {
  FakeService fake(service({"paint", "music"}, [](FakeConnection& conn) {
    if (!conn.read_line()) return;
    conn.write(wire::ok_line(1, R"({"reasons":[{"code":"outside_time_window"}]})"));
  }));
  open_window(fake.socket_path());
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels().size() == 2; }));
  launcher_grid_launch_selected(grid());
  ASSERT_TRUE(wait_for_page("error"));
  EXPECT_EQ(texts_on("error"), std::vector<std::string>{"Outside allowed time window"});
  std::vector<std::string> launches;
  for (const auto& r : fake.received()) {
    if (r.line.find("\"launch\"") != std::string::npos) launches.push_back(r.line);
  }
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_NE(launches[0].find(R"("entry_id":"paint")"), std::string::npos) << launches[0];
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
    FakeService fake(service({"paint", "music"}, [&](FakeConnection& conn) {
      auto line = conn.read_line();
      if (!line) return;
      if (line->find("\"launch\"") != std::string::npos) {
        conn.write(wire::err_line(1, "spawn failed"));
      } else {
        conn.write(wire::ok_line(1, wire::snapshot_json({"paint", "music"}, c.running_session)));
      }
    }));
    open_window(fake.socket_path());
    ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels().size() == 2; }));
    pages_seen_.clear();
    click_tile("paint");
    ASSERT_TRUE(wait_for([&] {
      auto m = logs_.messages();
      return std::any_of(m.begin(), m.end(), [](auto& s) { return s.starts_with("Launch failed on server"); });
    }));
    ASSERT_TRUE(wait_for([&] { return fake.connection_count() >= 3; }));
    ASSERT_TRUE(wait_for_page(c.page_after));
    // Give a wrong late render the chance to show.
    settle(300ms);
    EXPECT_EQ(page(), c.page_after);
    EXPECT_TRUE(tiles_all_sensitive(std::string(c.page_after) == "grid"));
    close_app();
  }
}

TEST_F(WindowTest, AServiceThatNeverAnswersALaunchLeavesTheWindowResponsive) {
  FakeService fake(service({"paint"}, [](FakeConnection& conn) {
    while (conn.read_line()) {
    }
  }));
  open_window(fake.socket_path());
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels().size() == 1; }));
  click_tile("paint");
  ASSERT_TRUE(wait_for_page("loading"));
  EXPECT_FALSE(tiles_all_sensitive(true));
  // The main loop goes on: the Retry button and the grid still answer.
  logs_.clear();
  click_retry();
  ASSERT_TRUE(wait_for([&] {
    auto m = logs_.messages();
    return std::find(m.begin(), m.end(), "Retry connection requested") != m.end();
  }));
  launcher_grid_move_selection(grid(), 1, 0);
  settle(100ms);
  EXPECT_EQ(page(), "loading");
}

TEST_F(WindowTest, ShutdownDisconnectsAndAFreshSnapshotFollows) {
  FakeService fake([](FakeConnection& conn) {
    if (conn.index() == 0) {
      wire::serve_until_subscribed(conn, wire::snapshot_json({"paint"}), wire::event_line(R"({"type":"shutdown"})"));
      return;  // and the service goes away from this connection
    }
    wire::serve_until_subscribed(conn, wire::snapshot_json({"paint", "music"}));
    while (conn.read_line()) {
    }
  });
  open_window(fake.socket_path());
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && tile_labels() == std::vector<std::string>{"paint", "music"}; }));
  EXPECT_NE(std::find(pages_seen_.begin(), pages_seen_.end(), "disconnected"), pages_seen_.end())
      << ::testing::PrintToString(pages_seen_);
}

}  // namespace
}  // namespace quillarn::launcher
