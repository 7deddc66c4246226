// Game controllers on a grid in a real window, through the poller that the
// launcher window installs. The pads are SDL's virtual controllers: their
// buttons and axes go through SDL's own event queue and controller mapping
// as a real pad's do.

#include "app/gamepad_input.hpp"

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "app/style.hpp"
#include "grid/launcher_grid_private.hpp"
#include "quillarn/testsupport/fake_service.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "virtual_pad.hpp"

namespace {

using namespace std::chrono_literals;
using namespace quillarn;
using namespace quillarn::launcher;
using testsupport::FakeConnection;
using testsupport::FakeService;
using testsupport::gtk::run_main_loop_for;
using testsupport::gtk::wait_until;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kStopRequest =
    R"({"request_id":1,"api_version":1,"method":"stop_current","params":{"mode":"graceful"}})";

// Long enough for several 16 ms polls, for checks that nothing happens.
constexpr auto kSeveralPolls = 150ms;

using Pad = quillarn::launcher::test_support::VirtualPad;

protocol::EntryView make_entry(int i) {
  protocol::EntryView entry;
  entry.entry_id = util::EntryId("e" + std::to_string(i));
  entry.label = "e" + std::to_string(i);
  entry.enabled = true;
  return entry;
}

// A grid of three rows of six tiles in a window of its own, with the
// gamepad poller on it; the selection starts on tile 7, second row, second
// column, so that every direction has somewhere to go.
class GamepadTest : public testsupport::gtk::GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (HasFatalFailure()) return;
    static const bool styled = (install_style_sheet(gdk_display_get_default()), true);
    (void)styled;
    open_grid_window(window_, grid_, launched_);
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(window_);
    if (second_window_ != nullptr) gtk_window_destroy(second_window_);
    GtkTest::TearDown();
  }

  // A window with a grid of 18 tiles whose launches go to `launched`, its
  // selection on kStart.
  void open_grid_window(GtkWindow*& window, LauncherGrid*& grid, std::shared_ptr<std::vector<std::string>> launched) {
    window = testsupport::gtk::fixed_size_window(1600, 900);
    grid = launcher_grid_new();
    gtk_window_set_child(window, GTK_WIDGET(grid));
    launcher_grid_set_on_launch(grid, [launched](util::EntryId id) { launched->push_back(id.str()); });
    std::vector<protocol::EntryView> entries;
    for (int i = 0; i < 18; ++i) entries.push_back(make_entry(i));
    launcher_grid_set_entries(grid, entries);
    ASSERT_TRUE(wait_until([&] { return laid_out(grid, 18); }));
    launcher_grid_move_selection(grid, 1, 0);
    launcher_grid_move_selection(grid, 0, 1);
    ASSERT_EQ(selected_index(grid), kStart);
  }

  // A second launcher window beside the first, with the poller on its grid
  // too, as the application's second activation makes it.
  void open_second_window() {
    open_grid_window(second_window_, second_grid_, second_launched_);
    ASSERT_FALSE(HasFatalFailure());
    start_gamepads(second_grid_, nowhere_.path() / "none.sock");
  }

  // Installs the poller as the window does, with stop requests going to
  // `socket`.
  void start_gamepads(LauncherGrid* grid, const std::filesystem::path& socket) {
    auto runtime = UiRuntime::create();
    ASSERT_TRUE(runtime.has_value());
    setup_gamepad_input(grid, std::make_shared<const CommandClient>(socket), *runtime, SharedState{});
    ASSERT_NE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u) << SDL_GetError();
  }
  void start_gamepads(const std::filesystem::path& socket) { start_gamepads(grid_, socket); }
  void start_gamepads() { start_gamepads(nowhere_.path() / "none.sock"); }

  static bool laid_out(LauncherGrid* grid, int count) {
    for (int i = 0; i < count; ++i) {
      GtkFlowBoxChild* child = gtk_flow_box_get_child_at_index(launcher_grid_flow_box(grid), i);
      if (child == nullptr || gtk_widget_get_width(GTK_WIDGET(child)) == 0) return false;
    }
    return true;
  }

  static int selected_index(LauncherGrid* grid) {
    GList* selected = gtk_flow_box_get_selected_children(launcher_grid_flow_box(grid));
    const int index = selected != nullptr ? gtk_flow_box_child_get_index(GTK_FLOW_BOX_CHILD(selected->data)) : -1;
    g_list_free(selected);
    return index;
  }
  int selected_index() { return selected_index(grid_); }

  void select(int index) {
    gtk_flow_box_select_child(launcher_grid_flow_box(grid_),
                              gtk_flow_box_get_child_at_index(launcher_grid_flow_box(grid_), index));
  }

  static constexpr int kStart = 7;
  testsupport::TempDir nowhere_;
  GtkWindow* window_ = nullptr;
  LauncherGrid* grid_ = nullptr;
  std::shared_ptr<std::vector<std::string>> launched_ = std::make_shared<std::vector<std::string>>();
  GtkWindow* second_window_ = nullptr;
  LauncherGrid* second_grid_ = nullptr;
  std::shared_ptr<std::vector<std::string>> second_launched_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(GamepadTest, ButtonPressesMoveOrLaunch) {
  start_gamepads();
  ASSERT_FALSE(HasFatalFailure());
  Pad pad;
  struct Case {
    SDL_GameControllerButton button;
    int selected;
    std::vector<std::string> launched;
  };
  const std::vector<Case> cases = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, 1, {}},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 13, {}},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 6, {}},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 8, {}},
      {SDL_CONTROLLER_BUTTON_A, kStart, {"e7"}},
      {SDL_CONTROLLER_BUTTON_B, kStart, {"e7"}},
      {SDL_CONTROLLER_BUTTON_START, kStart, {"e7"}},
      {SDL_CONTROLLER_BUTTON_X, kStart, {}},
      {SDL_CONTROLLER_BUTTON_Y, kStart, {}},
      {SDL_CONTROLLER_BUTTON_BACK, kStart, {}},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kStart, {}},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kStart, {}},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, kStart, {}},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kStart, {}},
      {SDL_CONTROLLER_BUTTON_MISC1, kStart, {}},
      {SDL_CONTROLLER_BUTTON_PADDLE1, kStart, {}},
      {SDL_CONTROLLER_BUTTON_PADDLE4, kStart, {}},
      {SDL_CONTROLLER_BUTTON_TOUCHPAD, kStart, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SDL_GameControllerGetStringForButton(c.button));
    select(kStart);
    launched_->clear();
    pad.press(c.button);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(selected_index(), c.selected);
    EXPECT_EQ(*launched_, c.launched);
  }

  // Triggers are axes; full pulls do nothing either.
  select(kStart);
  launched_->clear();
  for (auto trigger : {SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT}) {
    pad.set_axis(trigger, 32767);
    run_main_loop_for(kSeveralPolls);
    pad.set_axis(trigger, 0);
  }
  EXPECT_EQ(selected_index(), kStart);
  EXPECT_THAT(*launched_, IsEmpty());
}

TEST_F(GamepadTest, LaunchButtonsLaunchNothingWhileTilesAreOff) {
  start_gamepads();
  ASSERT_FALSE(HasFatalFailure());
  Pad pad;
  launcher_grid_set_tiles_sensitive(grid_, false);
  for (auto button : {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_START}) {
    pad.press(button);
  }
  EXPECT_THAT(*launched_, IsEmpty());
  launcher_grid_set_tiles_sensitive(grid_, true);
  pad.press(SDL_CONTROLLER_BUTTON_A);
  EXPECT_THAT(*launched_, ElementsAre("e7"));
}

// A press reaches the main loop the moment SDL reads it: SDL's event watch
// writes to the descriptor the main loop waits on. With the main loop's own
// quiet poll switched off nothing else takes SDL's events, so the pad is
// found, and its presses and a move taken, only if that route works.
TEST_F(GamepadTest, PressesReachTheGridWithoutTheMainLoopsOwnPoll) {
  set_pad_poll_intervals(PadPollIntervals{.stick_pushed_ms = 16, .quiet_ms = 0});
  struct Restore {
    ~Restore() { set_pad_poll_intervals(PadPollIntervals{}); }
  } restore;
  start_gamepads();
  ASSERT_FALSE(HasFatalFailure());
  Pad pad;
  pad.press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(selected_index(), kStart + 1);
  pad.press(SDL_CONTROLLER_BUTTON_A);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_THAT(*launched_, ElementsAre("e8"));
}

TEST_F(GamepadTest, ModeAsksTheServiceOnceToStop) {
  FakeService service([](FakeConnection& conn) {
    if (!conn.read_line()) return;
    conn.write(testsupport::wire::ok_line("null"));
    while (conn.read_line()) {
    }
  });
  start_gamepads(service.socket_path());
  ASSERT_FALSE(HasFatalFailure());
  Pad pad;
  pad.press(SDL_CONTROLLER_BUTTON_GUIDE);
  ASSERT_TRUE(wait_until([&] { return service.connection_count() == 1 && service.open_connections() == 0; }));
  run_main_loop_for(kSeveralPolls);
  EXPECT_EQ(service.connection_count(), 1u);
  EXPECT_THAT(service.received(), ElementsAre(FakeService::ReceivedLine{0, kStopRequest}));
  EXPECT_EQ(selected_index(), kStart);
  EXPECT_THAT(*launched_, IsEmpty());
}

TEST_F(GamepadTest, AHeldDPadMovesOnce) {
  start_gamepads();
  ASSERT_FALSE(HasFatalFailure());
  Pad pad;
  pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  run_main_loop_for(600ms);  // past any repeat delay a stick would have
  pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
  EXPECT_EQ(selected_index(), 8);
}

TEST_F(GamepadTest, TheLeftStickMovesTheWaySDLReportsItPushed) {
  start_gamepads();
  ASSERT_FALSE(HasFatalFailure());
  Pad pad;
  struct Case {
    const char* name;
    SDL_GameControllerAxis axis;
    Sint16 value;
    int selected;
  };
  // SDL counts the vertical axis downwards: -32768 is a stick pushed up.
  const std::vector<Case> cases = {
      {"up", SDL_CONTROLLER_AXIS_LEFTY, -32768, 1},
      {"down", SDL_CONTROLLER_AXIS_LEFTY, 32767, 13},
      {"left", SDL_CONTROLLER_AXIS_LEFTX, -32768, 6},
      {"right", SDL_CONTROLLER_AXIS_LEFTX, 32767, 8},
      {"inside the dead zone", SDL_CONTROLLER_AXIS_LEFTX, 16000, kStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    select(kStart);
    pad.set_axis(c.axis, c.value);
    ASSERT_FALSE(HasFatalFailure());
    if (c.selected != kStart) {
      EXPECT_TRUE(wait_until([&] { return selected_index() != kStart; }));
    } else {
      run_main_loop_for(kSeveralPolls);
    }
    EXPECT_EQ(selected_index(), c.selected);
    pad.set_axis(c.axis, 0);
  }
  // The right stick does not navigate.
  pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  run_main_loop_for(kSeveralPolls);
  EXPECT_EQ(selected_index(), kStart);
  EXPECT_THAT(*launched_, IsEmpty());
}

TEST_F(GamepadTest, BothPadsButtonsActButOnlyTheFirstPadsStick) {
  start_gamepads();
  ASSERT_FALSE(HasFatalFailure());
  Pad first;
  Pad second;
  second.press(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
  EXPECT_EQ(selected_index(), 6);
  second.press(SDL_CONTROLLER_BUTTON_A);
  EXPECT_THAT(*launched_, ElementsAre("e6"));
  first.press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  EXPECT_EQ(selected_index(), kStart);

  second.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  run_main_loop_for(kSeveralPolls);
  EXPECT_EQ(selected_index(), kStart);
  second.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);

  first.set_axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
  EXPECT_TRUE(wait_until([&] { return selected_index() != kStart; }));
  EXPECT_EQ(selected_index(), 13);
  first.set_axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
}

TEST_F(GamepadTest, PadsAttachedBeforeAndAfterTheStartBothWork) {
  // SDL has to run for a pad to be attached before the poller starts; the
  // test holds a share of its own while it does.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  {
    auto early = std::make_unique<Pad>();
    start_gamepads();
    ASSERT_FALSE(HasFatalFailure());
    early->press(SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_EQ(selected_index(), 1);
    early.reset();  // unplugged

    Pad late;
    late.press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_EQ(selected_index(), kStart);
    late.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_TRUE(wait_until([&] { return selected_index() != kStart; }));
    EXPECT_EQ(selected_index(), 8);
  }
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// SDL has one event queue per process: every window gets every press and
// every stick move, not the one that happened to poll first.
TEST_F(GamepadTest, EveryWindowGetsEveryPressAndStickMove) {
  start_gamepads();
  ASSERT_FALSE(HasFatalFailure());
  open_second_window();
  ASSERT_FALSE(HasFatalFailure());
  Pad pad;
  struct Case {
    SDL_GameControllerButton button;
    int selected;
  };
  const std::vector<Case> cases = {
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 6},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, 0},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SDL_GameControllerGetStringForButton(c.button));
    pad.press(c.button);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(selected_index(grid_), c.selected);
    EXPECT_EQ(selected_index(second_grid_), c.selected);
  }
  pad.press(SDL_CONTROLLER_BUTTON_A);
  EXPECT_THAT(*launched_, ElementsAre("e7"));
  EXPECT_THAT(*second_launched_, ElementsAre("e7"));

  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  EXPECT_TRUE(wait_until([&] { return selected_index(grid_) != kStart && selected_index(second_grid_) != kStart; }));
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
  EXPECT_EQ(selected_index(grid_), 8);
  EXPECT_EQ(selected_index(second_grid_), 8);
}

TEST_F(GamepadTest, APadAttachedWithTwoWindowsOpenKeepsWorkingInTheSecondOnceTheFirstCloses) {
  start_gamepads();
  ASSERT_FALSE(HasFatalFailure());
  open_second_window();
  ASSERT_FALSE(HasFatalFailure());
  {
    Pad pad;
    pad.press(SDL_CONTROLLER_BUTTON_DPAD_UP);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(selected_index(grid_), 1);
    EXPECT_EQ(selected_index(second_grid_), 1);

    gtk_window_destroy(std::exchange(window_, nullptr));
    run_main_loop_for(kSeveralPolls);
    pad.press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(selected_index(second_grid_), kStart);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_TRUE(wait_until([&] { return selected_index(second_grid_) != kStart; }));
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    EXPECT_EQ(selected_index(second_grid_), 8);
  }  // unplugged, before SDL goes

  // SDL goes with the last window, not before.
  EXPECT_NE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
  gtk_window_destroy(std::exchange(second_window_, nullptr));
  EXPECT_TRUE(wait_until([] { return SDL_WasInit(SDL_INIT_EVERYTHING) == 0; }));
}

TEST_F(GamepadTest, ThePollerEndsAndLetsSDLGoWithTheGrid) {
  start_gamepads();
  ASSERT_FALSE(HasFatalFailure());
  gtk_window_destroy(std::exchange(window_, nullptr));
  EXPECT_TRUE(wait_until([] { return SDL_WasInit(SDL_INIT_EVERYTHING) == 0; }));
}

}  // namespace
