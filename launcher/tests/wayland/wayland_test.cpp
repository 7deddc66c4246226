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

#include <algorithm>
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

// The grid of the example policy on a 1280 x 720 output: nine tiles of
// 176 px, 30 px apart, five in the first row and four in the second,
// centred, on the window's background.
constexpr std::uint32_t kBackground = 0x1a1a2e;
constexpr std::uint32_t kSelectionBorder = 0xffd166;
constexpr int kOutputWidth = 1280;
constexpr int kOutputHeight = 720;
constexpr int kTileSize = 176;
struct TileRow {
  int middle_y;
  std::vector<int> lefts;
};
const std::vector<TileRow> kTileRows = {{257, {140, 346, 552, 758, 964}}, {463, {140, 346, 552, 758}}};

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

// Every window of the launcher's application id in sway's tree, oldest
// first.
std::vector<Json> launcher_windows(const WaylandSession& session) {
  std::vector<Json> out;
  std::vector<Json> todo{sway(session, {"-t", "get_tree"})};
  while (!todo.empty()) {
    Json node = std::move(todo.back());
    todo.pop_back();
    if (!node.is_object()) continue;
    if (node.contains("app_id") && node.at("app_id") == kAppId) out.push_back(node);
    for (const char* children : {"nodes", "floating_nodes"}) {
      if (node.contains(children)) {
        for (const auto& child : node.at(children)) todo.push_back(child);
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return a.at("id") < b.at("id"); });
  return out;
}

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

// The CPU time a process has used so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields 14 and 15, counted after the command name's closing parenthesis.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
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
// session page's spinner still turn while it is on screen and stop while it
// is not, which on Wayland the frames sway sends or holds back decide.
TEST_F(SwaySnippet, WithNoKeyboardInTheSeatTheChosenCardShowsAndTheSpinnerTurnsOnlyWhileSeen) {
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
  const auto launchers = graphical_launchers(*session_);
  ASSERT_EQ(launchers.size(), 1u);
  const auto cpu_over = [&](std::chrono::seconds span) {
    const double before = cpu_seconds(launchers.front());
    std::this_thread::sleep_for(span);
    return cpu_seconds(launchers.front()) - before;
  };
  const double shown = cpu_over(3s);

  // Another workspace in front: sway sends the launcher no frames, and a
  // spinner that still turned would keep asking for them. Not a speed
  // goal: a spinner that turns costs many times what one that stands does.
  session_->tool({"swaymsg", "workspace", "2"});
  std::this_thread::sleep_for(1s);
  const double covered = cpu_over(3s);
  EXPECT_LT(covered * 4, shown) << "CPU seconds over 3 s: shown " << shown << ", covered " << covered;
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
