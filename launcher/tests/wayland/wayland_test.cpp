// The real launcher where a child's computer runs it: as the only client of
// the kiosk compositor cage, and in sway with the shipped configuration
// snippet, both headless, with the stand-in service. Keys are typed through
// a virtual keyboard (wtype), the screen is read with grim, and sway is
// asked for its window tree.
//
// One compositor of each kind serves every test of this program (they take
// a while to start), so the tests leave the session as they found it: one
// launcher window on the grid, no activity running, the seat not locked.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "quillarn/testsupport/glib_warnings.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "wayland_session.hpp"

namespace quillarn::wayland_test {
namespace {

using Json = nlohmann::json;
using testsupport::wait_until;

constexpr const char* kAppId = "org.quillarn.launcher";

// ---- the sessions, one per compositor for the whole program ----

std::map<Compositor, std::unique_ptr<WaylandSession>>& sessions() {
  static std::map<Compositor, std::unique_ptr<WaylandSession>> all;
  return all;
}

WaylandSession& session_of(Compositor compositor) {
  auto& slot = sessions()[compositor];
  if (!slot) slot = std::make_unique<WaylandSession>(compositor);
  return *slot;
}

// Ends the sessions after the last test. What the session's programs
// wrote goes to the compositor's output and the service's, where a
// sanitizer's report, or a warning of GLib or GTK in the launcher, would
// otherwise pass unseen.
class EndSessions : public ::testing::Environment {
public:
  void TearDown() override {
    for (const auto& [compositor, session] : sessions()) {
      const std::string output = session->compositor_log() + session->service_log();
      for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        EXPECT_EQ(output.find(report), std::string::npos) << session->name() << ":\n" << output;
      }
      EXPECT_TRUE(testsupport::no_glib_warnings(output)) << session->name();
    }
    sessions().clear();
  }
};
const auto* const kEndSessions = ::testing::AddGlobalTestEnvironment(new EndSessions);

std::string name_of(Compositor compositor) { return compositor == Compositor::Sway ? "sway" : "cage"; }

// ---- what the screen shows ----

// The grid of the example policy on a 1280 x 720 output: eighteen tiles of
// 176 px, 30 px apart, five to a row, centred, on the window's background,
// above the caption; the fourth row is scrolled out of sight and the third
// runs under the caption's edge.
constexpr std::uint32_t kBackground = 0x1a1a2e;
constexpr std::uint32_t kSelectionBorder = 0xffd166;
constexpr int kOutputWidth = 1280;
constexpr int kOutputHeight = 720;
constexpr int kTileSize = 176;
struct TileRow {
  int middle_y;
  std::vector<int> lefts;
  bool operator==(const TileRow&) const = default;
};
const std::vector<TileRow> kTileRows = {{139, {140, 346, 552, 758, 964}},
                                        {345, {140, 346, 552, 758, 964}},
                                        {551, {140, 346, 552, 758, 964}}};

// Runs of pixels other than the background along row y: {left, width}.
std::vector<std::pair<int, int>> runs_along(const Image& image, int y) {
  std::vector<std::pair<int, int>> out;
  for (int x = 0; x < image.width;) {
    if (image.at(x, y) == kBackground) {
      ++x;
      continue;
    }
    const int start = x;
    while (x < image.width && image.at(x, y) != kBackground) ++x;
    out.emplace_back(start, x - start);
  }
  return out;
}

// What is wrong with the picture as the launcher's grid filling the output;
// empty when nothing is.
std::string grid_problems(const Image& image) {
  std::string out;
  if (image.width != kOutputWidth || image.height != kOutputHeight) {
    return "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
  }
  for (auto [x, y] : {std::pair{0, 0}, {kOutputWidth - 1, 0}, {0, kOutputHeight - 1},
                      {kOutputWidth - 1, kOutputHeight - 1}}) {
    if (image.at(x, y) != kBackground) out += "corner " + std::to_string(x) + "," + std::to_string(y) + "; ";
  }
  for (const auto& row : kTileRows) {
    std::vector<std::pair<int, int>> expected;
    for (int left : row.lefts) expected.emplace_back(left, kTileSize);
    if (runs_along(image, row.middle_y) != expected) out += "tiles along y=" + std::to_string(row.middle_y) + "; ";
  }
  return out;
}

// The index of the tile with the yellow selection border, counting along
// the rows; -1 when none has it.
int selected_tile(const Image& image) {
  int index = 0;
  for (const auto& row : kTileRows) {
    for (int left : row.lefts) {
      if (image.at(left + 1, row.middle_y) == kSelectionBorder) return index;
      ++index;
    }
  }
  return -1;
}

// Waits until the screen shows the grid with tile `selected` chosen (any
// tile when -1); on failure, says what the screen showed last.
::testing::AssertionResult shows_grid(const WaylandSession& session, int selected = -2) {
  std::string last = "no screenshot";
  const bool shown = wait_until(
      [&] {
        auto image = session.screenshot(&last);
        if (!image) return false;
        last = grid_problems(*image);
        if (!last.empty()) return false;
        const int chosen = selected_tile(*image);
        last = "selected tile " + std::to_string(chosen);
        return selected == -2 ? chosen >= 0 : chosen == selected;
      },
      kPatience);
  if (shown) return ::testing::AssertionSuccess();
  // The last picture, kept for a look in the test's working directory.
  const auto kept = std::filesystem::current_path() / ("wayland-failure-" + session.name() + ".png");
  std::error_code ignored;
  std::filesystem::copy_file(session.runtime_dir() / "screenshot.png", kept,
                             std::filesystem::copy_options::overwrite_existing, ignored);
  return ::testing::AssertionFailure() << "the grid was not shown (expected selected tile " << selected
                                       << "): " << last << " (screenshot: " << kept.string() << ")";
}

// Waits until the service's diagnostics hold `text` more than `before` times.
::testing::AssertionResult service_saw(const WaylandSession& session, const std::string& text, std::size_t before) {
  if (wait_until([&] { return session.service_log_count(text) > before; }, kPatience)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the service never saw \"" << text << "\"; it saw:\n"
                                       << session.service_log();
}

// Starts an activity as any client may, so that a session runs.
void start_activity(const WaylandSession& session) {
  const std::string answer = session.call_service(
      R"({"request_id":1,"api_version":1,"method":"launch","params":{"id":"word-book"}})");
  ASSERT_NE(answer.find("\"ok\""), std::string::npos) << answer;
}

void end_activity(const WaylandSession& session) {
  EXPECT_EQ(session.control_service("end-session").rfind("ok end-session", 0), 0u);
}

// The session's graphical launchers; not the one-shot commands that the
// key bindings start, which may still be ending.
std::vector<pid_t> graphical_launchers(const WaylandSession& session) {
  std::vector<pid_t> out;
  for (pid_t pid : session.processes("quillarn-launch")) {
    if (WaylandSession::arguments(pid).size() == 1) out.push_back(pid);
  }
  return out;
}

// ---- sway's view ----

Json sway(const WaylandSession& session, const std::vector<std::string>& args) {
  std::vector<std::string> command{"swaymsg", "--raw"};
  command.insert(command.end(), args.begin(), args.end());
  auto result = session.tool(command);
  if (result.exit_status != 0) ADD_FAILURE() << "swaymsg failed: " << result.out << result.err;
  return Json::parse(result.out, nullptr, false);
}

// Every window of an application id in sway's tree, oldest first.
std::vector<Json> windows_of(const WaylandSession& session, const std::string& app_id) {
  std::vector<Json> out;
  std::vector<Json> todo{sway(session, {"-t", "get_tree"})};
  while (!todo.empty()) {
    Json node = std::move(todo.back());
    todo.pop_back();
    if (!node.is_object()) continue;
    if (node.contains("app_id") && node.at("app_id") == app_id) out.push_back(node);
    for (const char* children : {"nodes", "floating_nodes"}) {
      if (node.contains(children)) {
        for (const auto& child : node.at(children)) todo.push_back(child);
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return a.at("id") < b.at("id"); });
  return out;
}

std::vector<Json> launcher_windows(const WaylandSession& session) { return windows_of(session, kAppId); }

void close_window(const WaylandSession& session, const Json& window) {
  session.tool({"swaymsg", "[con_id=" + std::to_string(window.at("id").get<long>()) + "]", "kill"});
}

// Back to the one launcher window the snippet's exec started.
void close_newer_windows(const WaylandSession& session) {
  const auto windows = launcher_windows(session);
  for (std::size_t i = 1; i < windows.size(); ++i) close_window(session, windows[i]);
  wait_until([&] { return launcher_windows(session).size() <= 1; }, kPatience);
}

// ---- both compositors ----

// wtype presses the key on a keyboard of its own, made for the run; held a
// moment after the key, so that the key reaches GTK before that keyboard
// goes away, which GTK would otherwise drop with it.
std::vector<std::string> type_into_window(const std::string& key) { return {"wtype", "-k", key, "-s", "200"}; }

class LauncherOnWayland : public ::testing::TestWithParam<Compositor> {
protected:
  void SetUp() override {
    session_ = &session_of(GetParam());
    // A failure, not a skip: CTest counts a skipped test as passed, and a
    // machine where the compositors can't start would pass with nothing
    // tested.
    ASSERT_TRUE(session_->ready()) << name_of(GetParam()) << " session unavailable: " << session_->why_not();
    ASSERT_TRUE(shows_grid(*session_));
  }
  [[nodiscard]] std::vector<pid_t> launchers() const { return graphical_launchers(*session_); }

  WaylandSession* session_ = nullptr;
};

TEST_P(LauncherOnWayland, TheGridFillsTheOutputEdgeToEdge) {
  std::string failure;
  auto image = session_->screenshot(&failure);
  ASSERT_TRUE(image) << failure;
  EXPECT_EQ(grid_problems(*image), "");
  EXPECT_EQ(launchers().size(), 1u);

  // scripts/screenshots keeps the picture for the README.
  if (const char* folder = std::getenv("QUILLARN_WAYLAND_SCREENSHOTS"); folder != nullptr && *folder != '\0') {
    std::filesystem::copy_file(session_->runtime_dir() / "screenshot.png",
                               std::filesystem::path(folder) / ("wayland-grid-" + session_->name() + ".png"),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// Moves follow the screen: down from the second tile is the tile below it,
// left and up come back the same way.
TEST_P(LauncherOnWayland, KeysFromAVirtualKeyboardMoveTheSelectionAndLaunch) {
  ASSERT_TRUE(shows_grid(*session_, 0)) << "the first tile has the selection when the grid shows";
  const struct {
    const char* key;
    int selected;
  } moves[] = {{"Right", 1}, {"Down", 6}, {"Left", 5}, {"Up", 0}, {"Right", 1}};
  for (const auto& move : moves) {
    SCOPED_TRACE(move.key);
    auto typed = session_->tool(type_into_window(move.key));
    // The one skip: cage offers no virtual keyboard, so nothing can type
    // into it. sway does, and must take the keys.
    const bool no_virtual_keyboards = typed.err.find("does not support the virtual keyboard protocol") != std::string::npos;
    if (GetParam() == Compositor::Cage && typed.exit_status != 0 && no_virtual_keyboards) {
      GTEST_SKIP() << session_->name() << " takes no keys from a virtual keyboard: wtype says \"" << typed.err << "\"";
    }
    ASSERT_EQ(typed.exit_status, 0) << typed.err;
    ASSERT_TRUE(shows_grid(*session_, move.selected));
  }

  const std::size_t launches = session_->service_log_count(R"(method=launch params={"id":"story-writer"} ok)");
  const std::size_t started = session_->service_log_count("Event type=session_started");
  auto typed = session_->tool(type_into_window("Return"));
  ASSERT_EQ(typed.exit_status, 0) << typed.err;
  EXPECT_TRUE(service_saw(*session_, R"(method=launch params={"id":"story-writer"} ok)", launches));
  EXPECT_TRUE(service_saw(*session_, "Event type=session_started", started));
  // The session page replaces the grid.
  EXPECT_TRUE(wait_until([&] {
    auto image = session_->screenshot();
    return image && !grid_problems(*image).empty();
  }));

  end_activity(*session_);
  EXPECT_TRUE(shows_grid(*session_));
}

// The application id is owned by the running instance on the session bus:
// a second start hands its activation over and ends; the running instance
// opens another window, with a connection of its own to the service.
TEST_P(LauncherOnWayland, ASecondStartOpensAnotherWindowInTheRunningInstance) {
  const auto running = launchers();
  ASSERT_EQ(running.size(), 1u);
  const std::size_t subscribed = session_->service_log_count("method=subscribe_events params=null subscribed");

  auto second = session_->tool({"quillarn-launcher"});
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_TRUE(testsupport::no_glib_warnings(second.out + second.err));
  EXPECT_TRUE(service_saw(*session_, "method=subscribe_events params=null subscribed", subscribed));
  EXPECT_EQ(launchers(), running);
  EXPECT_TRUE(shows_grid(*session_));
  // cage can't be asked to close a window: its session keeps both, the
  // newer one in front.
  if (GetParam() == Compositor::Sway) close_newer_windows(*session_);
}

// The demo activity's background, which fills the screen while it runs.
constexpr std::uint32_t kActivityBackground = 0x24476b;

// As any client may start one, an activity covers the launcher's window, on
// cage too, where nothing can type: the screenshot shows it, and when its
// program ends by itself, the grid again.
TEST_P(LauncherOnWayland, AnActivityCoversTheLauncherUntilItsProgramEnds) {
  const std::string answer = session_->call_service(
      R"({"request_id":1,"api_version":1,"method":"launch","params":{"id":"drawing-pad"}})");
  ASSERT_NE(answer.find("\"ok\""), std::string::npos) << answer;
  std::vector<pid_t> activity;
  ASSERT_TRUE(wait_until([&] { return (activity = session_->processes("quillarn-demo-a")).size() == 1; }));
  EXPECT_TRUE(wait_until([&] {
    auto image = session_->screenshot();
    return image && image->at(0, 0) == kActivityBackground && image->at(image->width - 1, image->height - 1) ==
                                                                   kActivityBackground;
  })) << "the activity does not fill the screen";
  if (GetParam() == Compositor::Sway) {
    // The launcher, given the keyboard while the activity runs, launches
    // nothing: the session's page is no grid.
    const std::size_t launches = session_->service_log_count("method=launch params=");
    session_->tool({"swaymsg", std::string("[app_id=\"") + kAppId + "\"]", "focus"});
    auto typed = session_->tool(type_into_window("Return"));
    EXPECT_EQ(typed.exit_status, 0) << typed.err;
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(session_->service_log_count("method=launch params="), launches);
  }
  ASSERT_EQ(::kill(activity[0], SIGTERM), 0);
  EXPECT_TRUE(shows_grid(*session_));
  EXPECT_TRUE(service_saw(*session_, "Event type=session_ended", 0));
  EXPECT_TRUE(session_->processes("quillarn-demo-a").empty());
}

INSTANTIATE_TEST_SUITE_P(Compositors, LauncherOnWayland, ::testing::Values(Compositor::Cage, Compositor::Sway),
                         [](const auto& info) { return name_of(info.param); });

// ---- sway, with the shipped snippet ----

class SwaySnippet : public ::testing::Test {
protected:
  void SetUp() override {
    session_ = &session_of(Compositor::Sway);
    ASSERT_TRUE(session_->ready()) << "sway session unavailable: " << session_->why_not();
  }
  void TearDown() override {
    if (session_->ready()) close_newer_windows(*session_);
  }

  [[nodiscard]] Json output() const { return sway(*session_, {"-t", "get_outputs"}).at(0); }

  WaylandSession* session_ = nullptr;
};

TEST_F(SwaySnippet, TheLauncherItStartsIsTheFullScreenWindow) {
  std::vector<Json> windows;
  ASSERT_TRUE(wait_until([&] { return (windows = launcher_windows(*session_)).size() == 1; }, kPatience));
  const Json& window = windows.at(0);
  EXPECT_EQ(window.at("fullscreen_mode"), 1) << window.dump();
  EXPECT_EQ(window.at("rect"), output().at("rect")) << window.dump();
  EXPECT_EQ(window.at("name"), "Quillarn Launcher");
  EXPECT_EQ(graphical_launchers(*session_), std::vector<pid_t>{window.at("pid").get<pid_t>()});
}

TEST_F(SwaySnippet, ASecondStartIsASecondFullScreenWindowOfTheSameProcess) {
  std::vector<Json> windows;
  ASSERT_TRUE(wait_until([&] { return (windows = launcher_windows(*session_)).size() == 1; }, kPatience));
  const pid_t pid = windows.at(0).at("pid").get<pid_t>();

  auto second = session_->tool({"quillarn-launcher"});
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_TRUE(testsupport::no_glib_warnings(second.out + second.err));
  ASSERT_TRUE(wait_until([&] { return (windows = launcher_windows(*session_)).size() == 2; }, kPatience));
  for (const auto& window : windows) EXPECT_EQ(window.at("pid"), pid) << window.dump();
  // The newer one is in front, full screen.
  EXPECT_EQ(windows.at(1).at("fullscreen_mode"), 1) << windows.at(1).dump();
  EXPECT_EQ(windows.at(1).at("focused"), true) << windows.at(1).dump();

  // Closed, as a window manager closes it: the first is back, still full screen.
  close_window(*session_, windows.at(1));
  ASSERT_TRUE(wait_until([&] { return (windows = launcher_windows(*session_)).size() == 1; }, kPatience));
  EXPECT_EQ(windows.at(0).at("pid"), pid);
  EXPECT_TRUE(shows_grid(*session_)) << session_->compositor_log();
  EXPECT_EQ(launcher_windows(*session_).at(0).at("fullscreen_mode"), 1);
}

struct Binding {
  std::vector<std::string> keys;  // wtype's arguments
  std::string request;            // what the service logs for it
  bool locked;                    // bound with --locked
};

const std::vector<Binding> kBindings = {
    {{"-k", "XF86AudioRaiseVolume"}, R"(method=volume_up params={"step":5} ok)", true},
    {{"-k", "XF86AudioLowerVolume"}, R"(method=volume_down params={"step":5} ok)", true},
    {{"-k", "XF86AudioMute"}, "method=toggle_mute params=null ok", true},
    {{"-k", "XF86MonBrightnessUp"}, R"(method=brightness_up params={"step":5} ok)", true},
    {{"-k", "XF86MonBrightnessDown"}, R"(method=brightness_down params={"step":5} ok)", true},
    {{"-M", "logo", "-k", "Escape", "-m", "logo"}, R"(method=stop_current params={"mode":"graceful"} ok)", false},
};

void press(const WaylandSession& session, const std::vector<std::string>& keys) {
  std::vector<std::string> command{"wtype"};
  command.insert(command.end(), keys.begin(), keys.end());
  auto typed = session.tool(command);
  ASSERT_EQ(typed.exit_status, 0) << typed.err;
}

TEST_F(SwaySnippet, ItsKeysReachTheService) {
  start_activity(*session_);
  for (const auto& binding : kBindings) {
    SCOPED_TRACE(binding.request);
    const std::size_t before = session_->service_log_count(binding.request);
    press(*session_, binding.keys);
    EXPECT_TRUE(service_saw(*session_, binding.request, before));
  }
  // The stop key ended the activity.
  EXPECT_TRUE(shows_grid(*session_));
}

// While a client holds the seat as a lock screen does, sway runs only the
// --locked bindings: the media keys still act, the stop key doesn't.
TEST_F(SwaySnippet, WhileTheSeatIsLockedTheMediaKeysStillAct) {
  start_activity(*session_);
  auto lock = session_->start({"input-inhibitor"});
  ASSERT_TRUE(lock->wait_for_stdout("inhibiting")) << lock->stderr_text();

  for (const auto& binding : kBindings) {
    SCOPED_TRACE(binding.request);
    const std::size_t before = session_->service_log_count(binding.request);
    press(*session_, binding.keys);
    if (binding.locked) {
      EXPECT_TRUE(service_saw(*session_, binding.request, before));
    } else {
      // A locked key pressed after it is heard; then the stop key, had it
      // acted, would have been heard as well.
      const std::string later = "method=toggle_mute params=null ok";
      const std::size_t later_before = session_->service_log_count(later);
      press(*session_, {"-k", "XF86AudioMute"});
      EXPECT_TRUE(service_saw(*session_, later, later_before));
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(session_->service_log_count(binding.request), before) << "acted while locked";
    }
  }

  // Unlocked, the stop key acts again.
  auto unlocked = lock->wait(kPatience);
  EXPECT_EQ(unlocked.exit_status, 0) << unlocked.err;
  // The stand-in lock holds the seat without a surface of its own, and
  // when it lets go, sway 1.7 gives the keyboard focus back to nobody,
  // where a lock screen's surface closing would hand it back to the window
  // below. Given back here, for the tests after this one.
  session_->tool({"swaymsg", std::string("[app_id=\"") + kAppId + "\"]", "focus"});
  const std::string stop = kBindings.back().request;
  const std::size_t before = session_->service_log_count(stop);
  press(*session_, kBindings.back().keys);
  EXPECT_TRUE(service_saw(*session_, stop, before));
  EXPECT_TRUE(shows_grid(*session_));
}

// A held key starts nothing; only a fresh press launches. GTK repeats a
// held key itself on Wayland, as presses without releases, at the rate
// sway gives. The example policy's "Kart Racer" (tile 6) is refused.
TEST_F(SwaySnippet, AHeldReturnStartsNothingAndAFreshOneLaunchesOnce) {
  ASSERT_TRUE(shows_grid(*session_, 0));
  const auto hold = [&](const char* key) {
    auto typed = session_->tool({"wtype", "-P", key, "-s", "2500", "-p", key, "-s", "200"});
    ASSERT_EQ(typed.exit_status, 0) << typed.err;
  };
  // The moves repeat: a held arrow runs along the row to its end.
  hold("Right");
  ASSERT_TRUE(shows_grid(*session_, 4)) << "the held arrow did not repeat";
  for (const auto& [key, selected] : {std::pair{"Down", 9}, {"Left", 8}, {"Left", 7}, {"Left", 6}}) {
    press(*session_, {"-k", key, "-s", "200"});
    ASSERT_TRUE(shows_grid(*session_, selected)) << key;
  }

  const std::string refused = R"(method=launch params={"id":"kart-racer"} ok)";
  const std::string first = R"(method=launch params={"id":"story-writer"} ok)";
  const std::size_t refused_before = session_->service_log_count(refused);
  const std::size_t first_before = session_->service_log_count(first);
  // Held across the page switch: the first press is refused, and the
  // repeats that reach the error page must not leave it.
  hold("Return");
  EXPECT_TRUE(service_saw(*session_, refused, refused_before));
  {
    std::string failure;
    auto image = session_->screenshot(&failure);
    ASSERT_TRUE(image) << failure;
    EXPECT_NE(grid_problems(*image), "") << "the held key left the error page";
  }
  // Held on the error page: the first press goes back to the grid, where
  // the refused tile is chosen again, and the repeats that reach it launch
  // nothing.
  hold("Return");
  EXPECT_TRUE(shows_grid(*session_, 6));
  EXPECT_EQ(session_->service_log_count(refused), refused_before + 1) << session_->service_log();

  // A fresh press launches, once: "Story Writer", above the refused tile.
  press(*session_, {"-k", "Up", "-s", "200"});
  ASSERT_TRUE(shows_grid(*session_, 1));
  EXPECT_EQ(session_->service_log_count(first), first_before) << session_->service_log();
  press(*session_, {"-k", "Return", "-s", "200"});
  EXPECT_TRUE(service_saw(*session_, first, first_before));
  EXPECT_TRUE(wait_until([&] {
    auto image = session_->screenshot();
    return image && !grid_problems(*image).empty();
  }));
  EXPECT_EQ(session_->service_log_count(first), first_before + 1);
  end_activity(*session_);
  EXPECT_TRUE(shows_grid(*session_));
}

// ---- a child's round: real activities start, cover the launcher, end ----

constexpr const char* kActivityAppId = "org.quillarn.DemoActivity";
// /proc/PID/comm keeps 15 characters.
constexpr const char* kActivityComm = "quillarn-demo-a";

// What the service answers when it loads the example policy, or the round's.
std::string reloaded() {
  std::ifstream in(QUILLARN_SIM_POLICY);
  return "ok reload entries=" + std::to_string(Json::parse(in).at("entries").size());
}

// The example policy with programs for each way an activity ends, on the
// same tiles, so that the grid looks as the other tests expect it.
std::string round_policy() {
  std::ifstream in(QUILLARN_SIM_POLICY);
  Json policy = Json::parse(in);
  for (auto& entry : policy.at("entries")) {
    const std::string id = entry.at("entry_id");
    // Asks for no full screen, as a terminal doesn't: the snippet gives it one.
    if (id == "story-writer") entry["command"] = {"quillarn-demo-activity", "--windowed", "Story Writer"};
    if (id == "music-maker") entry["session_secs"] = 3;
    if (id == "star-explorer") entry["command"] = {"sh", "-c", "exit 3"};
    if (id == "number-fun") entry["command"] = {"quillarn-no-such-program"};
  }
  return policy.dump(2);
}

// Where the tiles are on a screenshot of the grid, at any size and scale:
// rows of tile lefts, found as runs of the tile's width along lines that
// cross the tiles' middles. Only the rows shown whole: an arrow into a row
// the grid shows cut off scrolls the grid, and every tile with it.
struct Layout {
  std::vector<TileRow> rows;
  int tile = 0;  // the tile's width in pixels
};

Layout layout_of(const Image& image, int scale) {
  Layout out;
  out.tile = kTileSize * scale;
  std::vector<int> heights;  // of each row's band
  int band_start = -1;
  std::vector<int> band_lefts;
  auto lefts_at = [&](int y) {
    std::vector<int> lefts;
    for (auto [left, width] : runs_along(image, y)) {
      if (width != out.tile) return std::vector<int>{};
      lefts.push_back(left);
    }
    return lefts;
  };
  for (int y = 0; y <= image.height; ++y) {
    auto lefts = y < image.height ? lefts_at(y) : std::vector<int>{};
    if (!lefts.empty() && band_start < 0) {
      band_start = y;
      band_lefts = lefts;
    } else if ((lefts.empty() || lefts != band_lefts) && band_start >= 0) {
      // A band as tall as most of a tile is a row; label lines are thinner.
      if (y - band_start > out.tile / 2) {
        out.rows.push_back({(band_start + y) / 2, band_lefts});
        heights.push_back(y - band_start);
      }
      band_start = -1;
      if (!lefts.empty()) {
        band_start = y;
        band_lefts = lefts;
      }
    }
  }
  // A row cut off at the top or the bottom is a shorter band.
  const int whole = heights.empty() ? 0 : *std::max_element(heights.begin(), heights.end());
  std::vector<TileRow> shown_whole;
  for (std::size_t i = 0; i < out.rows.size(); ++i) {
    if (heights[i] >= whole - 2 * scale) shown_whole.push_back(out.rows[i]);
  }
  out.rows = std::move(shown_whole);
  return out;
}

int selected_in(const Image& image, const Layout& layout) {
  int index = 0;
  for (const auto& row : layout.rows) {
    for (int left : row.lefts) {
      if (image.at(left + 1, row.middle_y) == kSelectionBorder) return index;
      ++index;
    }
  }
  return -1;
}

// The tile an arrow goes to from `from`, by what is on screen: along the
// row, or to the nearest tile of the row above or below.
int tile_after(const Layout& layout, int from, int dx, int dy) {
  std::vector<std::pair<int, int>> at;  // row, left
  for (std::size_t r = 0; r < layout.rows.size(); ++r) {
    for (int left : layout.rows[r].lefts) at.emplace_back(static_cast<int>(r), left);
  }
  const auto [row, left] = at.at(static_cast<std::size_t>(from));
  if (dx != 0) {
    const int to = from + dx;
    return to >= 0 && to < static_cast<int>(at.size()) && at[static_cast<std::size_t>(to)].first == row ? to : from;
  }
  int best = from;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (at[i].first != row + dy) continue;
    if (best == from || std::abs(at[i].second - left) < std::abs(at[static_cast<std::size_t>(best)].second - left)) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

class SwayRound : public SwaySnippet {
protected:
  void SetUp() override {
    SwaySnippet::SetUp();
    if (HasFatalFailure()) return;
    session_->write_file("policy.json", round_policy(),
                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(session_->control_service("reload"), reloaded());
    stdout_from_ = session_->compositor_stdout().size();
    stderr_from_ = session_->compositor_stderr().size();
  }
  void TearDown() override {
    if (session_->ready()) {
      std::ifstream example(QUILLARN_SIM_POLICY);
      session_->write_file("policy.json", std::string(std::istreambuf_iterator<char>(example), {}),
                           std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      EXPECT_EQ(session_->control_service("reload"), reloaded());
      session_->tool({"swaymsg", "output * mode 1280x720 scale 1"});
    }
    SwaySnippet::TearDown();
  }

  void type(const std::string& key) {
    auto typed = session_->tool(type_into_window(key));
    ASSERT_EQ(typed.exit_status, 0) << typed.err;
  }

  // The activity's window, once it is the full-screen window with the
  // keyboard, the launcher's behind it without.
  ::testing::AssertionResult activity_in_front(const std::string& title, Json* activity = nullptr) {
    std::string last;
    const bool front = wait_until(
        [&] {
          const auto windows = windows_of(*session_, kActivityAppId);
          const auto launchers = launcher_windows(*session_);
          if (windows.size() != 1 || launchers.size() != 1) {
            last = std::to_string(windows.size()) + " activity windows";
            return false;
          }
          const Json& w = windows[0];
          last = w.dump() + "\nlauncher: " + launchers[0].dump();
          if (activity != nullptr) *activity = w;
          return w.at("name") == title && w.at("fullscreen_mode") == 1 && w.at("focused") == true &&
                 w.at("visible") == true && launchers[0].at("focused") == false && launchers[0].at("visible") == false;
        },
        kPatience);
    if (front) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << title << "\" is not the full-screen window with the keyboard: "
                                         << last;
  }

  // The launcher full screen with the keyboard, the grid shown with tile
  // `selected` chosen, and no activity window left.
  ::testing::AssertionResult launcher_back(int selected) {
    auto grid = shows_grid(*session_, selected);
    if (!grid) return grid;
    std::vector<Json> launchers;
    const bool back = wait_until(
        [&] {
          launchers = launcher_windows(*session_);
          return launchers.size() == 1 && launchers[0].at("fullscreen_mode") == 1 &&
                 launchers[0].at("focused") == true && windows_of(*session_, kActivityAppId).empty();
        },
        kPatience);
    if (back) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the launcher is not back full screen with the keyboard: "
                                         << (launchers.empty() ? std::string("no window") : launchers[0].dump());
  }

  // Moves the selection from the first tile to `index` along the first row.
  void select(int index) {
    for (int i = 0; i < index; ++i) type("Right");
    ASSERT_TRUE(shows_grid(*session_, index));
  }

  [[nodiscard]] std::size_t launches() const { return session_->service_log_count("method=launch params="); }

  // What the session's programs, the launcher among them, wrote during the test.
  [[nodiscard]] std::string launcher_log() const {
    return session_->compositor_stdout().substr(stdout_from_) + session_->compositor_stderr().substr(stderr_from_);
  }

  std::size_t stdout_from_ = 0;
  std::size_t stderr_from_ = 0;
};

// The whole round of a child's day, in order, each step starting from the
// grid the step before came back to.
TEST_F(SwayRound, EveryActivityCoversTheLauncherAndEveryEndGivesTheGridBackWithTheKeyboard) {
  ASSERT_TRUE(launcher_back(0));

  // Return starts the first tile: the activity is the full-screen window
  // with the keyboard, the launcher behind it, on its session page.
  std::size_t launched = launches();
  type("Return");
  Json activity;
  ASSERT_TRUE(activity_in_front("Drawing Pad", &activity));
  EXPECT_EQ(launches(), launched + 1);
  EXPECT_TRUE(
      wait_until([&] { return launcher_log().find("Launch approved, setting SessionActive") != std::string::npos; }));
  const pid_t first = activity.at("pid").get<pid_t>();
  EXPECT_EQ(session_->processes(kActivityComm), std::vector<pid_t>{first});

  // A second Return goes to the activity and starts nothing. Nor does a key
  // in the launcher, given the keyboard back while the activity runs.
  type("Return");
  session_->tool({"swaymsg", std::string("[app_id=\"") + kAppId + "\"]", "focus"});
  ASSERT_TRUE(wait_until([&] { return launcher_windows(*session_).at(0).at("focused") == true; }));
  type("Return");
  type("space");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(launches(), launched + 1);
  EXPECT_EQ(session_->processes(kActivityComm), std::vector<pid_t>{first});
  session_->tool({"swaymsg", std::string("[app_id=\"") + kActivityAppId + "\"]", "focus,", "fullscreen", "enable"});
  ASSERT_TRUE(activity_in_front("Drawing Pad"));

  // The activity ends by itself (Escape): the grid is back, and the very
  // next arrow and Return launch the tile the arrow chose. That one asks for
  // no full screen; it still covers the launcher.
  type("Escape");
  ASSERT_TRUE(launcher_back(0));
  EXPECT_TRUE(group_gone(first));
  EXPECT_NE(launcher_log().find("reason=ProcessExited { exit_code: Some(0) }"), std::string::npos) << launcher_log();
  launched = launches();
  type("Right");
  type("Return");
  ASSERT_TRUE(service_saw(*session_, R"(method=launch params={"id":"story-writer"} ok)", 0));
  ASSERT_TRUE(activity_in_front("Story Writer", &activity));
  EXPECT_EQ(launches(), launched + 1);

  // The compositor's stop binding ends it, with everything of its group.
  const pid_t second = activity.at("pid").get<pid_t>();
  press(*session_, kBindings.back().keys);
  ASSERT_TRUE(launcher_back(0));
  EXPECT_TRUE(wait_until([&] { return group_gone(second); }, kPatience)) << "group " << second;
  EXPECT_NE(launcher_log().find("reason=UserStop"), std::string::npos) << launcher_log();

  // A session of 3 s is ended at its deadline.
  select(2);
  type("Return");
  ASSERT_TRUE(activity_in_front("Music Maker", &activity));
  const pid_t timed = activity.at("pid").get<pid_t>();
  ASSERT_TRUE(launcher_back(0));
  EXPECT_TRUE(group_gone(timed));
  EXPECT_NE(launcher_log().find("reason=Expired"), std::string::npos) << launcher_log();

  // A program that fails at once, and one that isn't there (the service
  // refuses that launch, and the launcher, finding no session, shows its
  // grid again): the grid comes back and takes keys.
  select(3);
  type("Return");
  EXPECT_TRUE(wait_until([&] {
    return launcher_log().find("reason=ProcessExited { exit_code: Some(3) }") != std::string::npos;
  })) << launcher_log();
  ASSERT_TRUE(launcher_back(0));
  select(4);
  type("Return");
  EXPECT_TRUE(wait_until([&] {
    return launcher_log().find("Cannot start quillarn-no-such-program: No such file or directory") != std::string::npos;
  })) << launcher_log();
  ASSERT_TRUE(launcher_back(0));
  select(1);

  // The screen changes under the launcher: it fills the output edge to
  // edge, the selection stays on its tile, and the arrows move by what is
  // on screen. (At scale 2 the grid scrolls: only its first row is shown
  // whole above the caption, and an arrow up or down, which would scroll
  // the grid, is not tried there.)
  const struct {
    const char* command;
    int width;
    int height;
    int scale;
  } modes[] = {{"mode 1920x1080", 1920, 1080, 1}, {"scale 2", 1920, 1080, 2}};
  int selected = 1;
  bool moved_up_or_down = false;
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.command);
    auto changed = session_->tool({"swaymsg", std::string("output * ") + mode.command});
    ASSERT_EQ(changed.exit_status, 0) << changed.out << changed.err;
    std::optional<Image> image;
    Layout layout;
    std::string last;
    const bool filled = wait_until(
        [&] {
          image = session_->screenshot(&last);
          if (!image) return false;
          const auto launchers = launcher_windows(*session_);
          // The same on two screenshots in a row: while the grid lays its
          // tiles out anew for the new size, a frame may show them where
          // they don't stay.
          const Layout before = std::exchange(layout, layout_of(*image, mode.scale));
          if (before.rows != layout.rows) return false;
          std::size_t tiles = 0;
          for (const auto& row : layout.rows) tiles += row.lefts.size();
          last = std::to_string(image->width) + "x" + std::to_string(image->height) + ", " + std::to_string(tiles) +
                 " tiles, selected " + std::to_string(selected_in(*image, layout));
          return image->width == mode.width && image->height == mode.height && launchers.size() == 1 &&
                 launchers[0].at("rect") == output().at("rect") && launchers[0].at("fullscreen_mode") == 1 &&
                 image->at(0, 0) == kBackground && image->at(mode.width - 1, mode.height - 1) == kBackground &&
                 !layout.rows.empty() && selected_in(*image, layout) == selected;
        },
        kPatience);
    if (!filled) {
      std::error_code ignored;
      std::filesystem::copy_file(session_->runtime_dir() / "screenshot.png",
                                 std::filesystem::current_path() / "wayland-failure-round.png",
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }
    ASSERT_TRUE(filled) << last << " (screenshot: wayland-failure-round.png)";
    for (auto [dx, dy, key] : {std::tuple{0, 1, "Down"}, {1, 0, "Right"}, {0, -1, "Up"}, {-1, 0, "Left"}}) {
      SCOPED_TRACE(key);
      const int expected = tile_after(layout, selected, dx, dy);
      // No row shown whole that way.
      if (dy != 0 && expected == selected) continue;
      moved_up_or_down = moved_up_or_down || dy != 0;
      type(key);
      EXPECT_TRUE(wait_until([&] {
        auto now = session_->screenshot();
        return now && selected_in(*now, layout) == expected;
      })) << "expected tile " << expected;
      selected = expected;
    }
  }
  EXPECT_TRUE(moved_up_or_down) << "no screen showed two rows whole";

  // Nothing of any activity is left, and the launcher warned of nothing.
  EXPECT_TRUE(session_->processes(kActivityComm).empty());
  const std::string log = launcher_log();
  EXPECT_EQ(log.find(" WARN "), std::string::npos) << log;
  EXPECT_TRUE(testsupport::no_glib_warnings(log));
  // The one error is the launch that could not start.
  std::size_t errors = 0;
  const std::string error = " ERROR quillarn_launcher";
  for (auto at = log.find(error); at != std::string::npos; at = log.find(error, at + 1)) {
    ++errors;
    EXPECT_EQ(log.compare(log.find(": ", at) + 2, 11, "Launch fail"), 0) << log.substr(at, 200);
  }
  EXPECT_EQ(errors, 1u) << log;
}

// Whether something on the screen moves: a screenshot that differs from
// the first one within a few.
bool screen_moves(const WaylandSession& session) {
  auto first = session.screenshot();
  if (!first) return false;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(100ms);
    auto next = session.screenshot();
    if (next && next->pixels != first->pixels) return true;
  }
  return false;
}

// A kiosk driven by a pad may have no keyboard: one that went to sleep, or
// was unplugged. Without one sway makes no window the active one, and GTK
// drops what hangs on that: the tiles' :focus, and the spinners were made
// to follow the active window. The chosen card must still show, and the
// session page's spinner still turn while it is on screen, and again once
// it is back; on Wayland the frames sway sends or holds back decide. That
// it stops while it is not on screen shows in what the launcher costs
// then, which bench/sway_covered_bench measures.
TEST_F(SwaySnippet, WithNoKeyboardInTheSeatTheChosenCardShowsAndTheSpinnerTurnsWhileSeen) {
  ASSERT_TRUE(shows_grid(*session_, 0));
  session_->unplug_keyboard();
  struct Plugged {
    WaylandSession* session;
    ~Plugged() { session->plug_keyboard(); }
  } plug_again{session_};

  // Each key comes on a keyboard of its own, which goes once it is typed;
  // the keyboard is there a moment before its key, as a real one is, so
  // that the window has the keyboard's focus when the key comes.
  const struct {
    const char* key;
    int selected;
  } keys[] = {{"Right", 1}, {"Tab", 2}, {"Left", 1}, {"Left", 0}};
  for (const auto& key : keys) {
    SCOPED_TRACE(key.key);
    auto typed = session_->tool({"wtype", "-s", "500", "-k", key.key, "-s", "200"});
    ASSERT_EQ(typed.exit_status, 0) << typed.err;
    ASSERT_TRUE(shows_grid(*session_, key.selected));
  }

  start_activity(*session_);
  ASSERT_TRUE(wait_until([&] {
    auto image = session_->screenshot();
    return image && !grid_problems(*image).empty();
  }));
  EXPECT_TRUE(screen_moves(*session_)) << "the session page's spinner stands still";
  // Another workspace in front: sway sends the launcher no frames, and the
  // spinner waits for them. What it costs then, against what it costs on
  // screen, is measured by bench/sway_covered_bench, not here.
  session_->tool({"swaymsg", "workspace", "2"});
  session_->tool({"swaymsg", "workspace", "1"});
  EXPECT_TRUE(screen_moves(*session_)) << "the spinner did not turn again";

  end_activity(*session_);
  EXPECT_TRUE(shows_grid(*session_, 0));
}

// swayidle runs its timeout command through sh -c in its own environment.
// The command asks sway to switch the output off only when no activity
// runs, and its exit status says whether it did. swaymsg is watched on its
// way to sway: headless, sway takes the command but can't switch its
// virtual output off, so the output's state tells nothing.
TEST_F(SwaySnippet, TheIdleCommandSwitchesTheOutputOffOnlyWithoutAnActivity) {
  std::vector<pid_t> idle;
  ASSERT_TRUE(wait_until([&] { return (idle = session_->processes("swayidle")).size() == 1; }, kPatience))
      << "the snippet starts one swayidle";
  const auto args = WaylandSession::arguments(idle.at(0));
  ASSERT_EQ(args.size(), 7u);
  ASSERT_EQ(args.at(1), "-w");
  ASSERT_EQ(args.at(2), "timeout");
  EXPECT_EQ(args.at(3), "600");
  ASSERT_EQ(args.at(5), "resume");
  const std::string& timeout_command = args.at(4);
  const std::string& resume_command = args.at(6);

  const auto calls = session_->folder() / "swaymsg-calls";
  const auto watched = session_->write_file("watched/swaymsg",
                                            "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + calls.string() +
                                                "\nexec /usr/bin/swaymsg \"$@\"\n",
                                            std::filesystem::perms::owner_all);
  auto idle_env = WaylandSession::environment(idle.at(0));
  idle_env["PATH"] = watched.parent_path().string() + ":" + idle_env["PATH"].value_or("");
  auto run_as_swayidle = [&](const std::string& command) {
    std::filesystem::remove(calls);
    auto full = session_->as_user({"sh", "-c", command});
    const std::string exe = full.front();
    full.erase(full.begin());
    auto result = testsupport::run_process(exe, full, idle_env, kPatience);
    std::ifstream in(calls);
    std::string line;
    std::vector<std::string> swaymsg;
    while (std::getline(in, line)) swaymsg.push_back(line);
    return std::pair{result, swaymsg};
  };

  const struct {
    bool activity;
    int exit_status;
    std::vector<std::string> swaymsg;
  } cases[] = {{true, 1, {}}, {false, 0, {"output * dpms off"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.activity ? "with an activity" : "without an activity");
    if (c.activity) start_activity(*session_);
    auto [timed_out, swaymsg] = run_as_swayidle(timeout_command);
    EXPECT_EQ(timed_out.exit_status, c.exit_status) << timeout_command << "\n" << timed_out.out << timed_out.err;
    EXPECT_EQ(swaymsg, c.swaymsg);
    if (c.activity) end_activity(*session_);
  }
  auto [resumed, swaymsg] = run_as_swayidle(resume_command);
  EXPECT_EQ(resumed.exit_status, 0) << resume_command << "\n" << resumed.out << resumed.err;
  EXPECT_EQ(swaymsg, std::vector<std::string>{"output * dpms on"});
}

}  // namespace
}  // namespace quillarn::wayland_test
