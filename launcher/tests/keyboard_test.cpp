// The launcher window's keyboard input, in this process on a real X server:
// key events typed through the X server's XTEST extension (xdotool) reach
// the window that LauncherApp::build_ui makes, against a fake service on a
// real socket. Tests check the tile selected, the keyboard focus, the card
// drawn as chosen and the requests the service receives.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
namespace wire = testsupport::wire;

const std::vector<std::string> kEntries{"paint", "music", "story", "stars", "numbers", "words", "karts", "blocks"};

// A service that offers `entries`, `delay` after it is asked, and approves
// every launch.
class KeyService : public test_support::ScriptedService {
public:
  explicit KeyService(std::vector<std::string> entries, std::chrono::milliseconds delay = 0ms)
      : ScriptedService(
            [snapshot = wire::snapshot(entries), delay] {
              std::this_thread::sleep_for(delay);
              return snapshot;
            },
            test_support::approve_launch) {}
};

std::string launch_line(const std::string& entry_id) {
  return R"({"request_id":1,"api_version":1,"method":"launch","params":{"id":")" + entry_id + R"("}})";
}

// One launcher window from the application's own activation code, focused
// on the X server. The keyboard focus is one for the whole X server: CTest
// runs these tests alone (any window another test opens takes the focus),
// and the pointer lock keeps out tests of other CTest runs that focus their
// windows to click them.
class KeyboardTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(testsupport::gtk::init()) << "no display: run the tests under xvfb-run"; }
  void TearDown() override { close_window(); }

  static GtkApplication* application() { return testsupport::gtk::registered_application("org.quillarn.launcher.keyboardtest"); }

  // Opens the window on `service`, waits until it shows `entries` laid out
  // on screen, and gives it the keyboard focus.
  void open_window(const KeyService& service, const std::vector<std::string>& entries) {
    window_ = test_support::open_launcher_window(application(), service.socket_path());
    ASSERT_NE(window_, nullptr);
    stack_ = test_support::page_stack(window_);
    ASSERT_TRUE(wait_for([&] {
      if (g_strcmp0(gtk_stack_get_visible_child_name(stack_), "grid") != 0) return false;
      auto tiles = launcher_grid_tiles(grid());
      if (tiles.size() != entries.size()) return false;
      for (auto* tile : tiles) {
        if (gtk_widget_get_width(GTK_WIDGET(tile)) <= 0) return false;
      }
      return true;
    }));
    ASSERT_TRUE(test_support::raise_and_focus(window_, xid_));
    // Once the page is in place and the fade over, the first tile is
    // selected and holds the focus, however late the grid came.
    ASSERT_TRUE(wait_for([&] {
      return !gtk_stack_get_transition_running(stack_) && gtk_widget_get_mapped(GTK_WIDGET(grid()));
    }));
    testsupport::gtk::drain_main_loop();
    LauncherTile* first = launcher_grid_tiles(grid()).at(0);
    ASSERT_TRUE(selected_tile() == first && focus_in(GTK_WIDGET(first)))
        << "selected " << label_of(selected_tile()) << ", focus on "
        << (gtk_window_get_focus(window_) != nullptr ? G_OBJECT_TYPE_NAME(gtk_window_get_focus(window_)) : "nothing");
  }

  void close_window() {
    if (window_ == nullptr) return;
    gtk_window_destroy(window_);
    window_ = nullptr;
    testsupport::gtk::drain_main_loop();
  }

  // Types `key` (xdotool's names: "Right", "W", "KP_Enter") on the X
  // server's keyboard, which sends it to the focused window, this one.
  void press(const std::string& key) {
    ASSERT_TRUE(gtk_window_is_active(window_)) << "another window took the focus";
    ASSERT_TRUE(testsupport::gtk::xdotool({"key", key}));
  }

  static bool wait_for(const std::function<bool()>& condition) { return testsupport::gtk::wait_until(condition, 20s); }

  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }

  // The tile in the selected flow-box child, or null.
  LauncherTile* selected_tile() const { return launcher_grid_selected_tile(grid()); }

  // Whether the keyboard focus is on `tile` or inside it.
  bool focus_in(GtkWidget* tile) const {
    GtkWidget* focus = gtk_window_get_focus(window_);
    return focus != nullptr && (focus == tile || gtk_widget_is_ancestor(focus, tile));
  }

  static std::string label_of(LauncherTile* tile) {
    return tile != nullptr ? gtk_label_get_text(launcher_tile_label(tile)) : "(none)";
  }

  // The tiles by (column, row) on screen, counted from the top left.
  std::map<std::pair<int, int>, LauncherTile*> tiles_by_place() const {
    std::set<float> xs, ys;
    std::vector<std::pair<graphene_point_t, LauncherTile*>> places;
    for (auto* tile : launcher_grid_tiles(grid())) {
      graphene_point_t at;
      const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
      EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(tile), GTK_WIDGET(window_), &origin, &at));
      xs.insert(at.x);
      ys.insert(at.y);
      places.emplace_back(at, tile);
    }
    std::map<std::pair<int, int>, LauncherTile*> out;
    for (auto& [at, tile] : places) {
      out[{static_cast<int>(std::distance(xs.begin(), xs.find(at.x))),
           static_cast<int>(std::distance(ys.begin(), ys.find(at.y)))}] = tile;
    }
    return out;
  }

  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
  std::string xid_;
  testsupport::gtk::PointerLock lock_;
};

// A grid that arrives while the window still fades from one page to the
// next must not lose the first tile's selection and focus to the fade.
TEST_F(KeyboardTest, TheFirstTileIsChosenHoweverLateTheGridArrives) {
  for (auto delay : {0ms, 50ms, 300ms, 1000ms}) {
    SCOPED_TRACE(std::to_string(delay.count()) + " ms");
    KeyService service(kEntries, delay);
    open_window(service, kEntries);
    ASSERT_FALSE(HasFatalFailure());
    close_window();
  }
}

TEST_F(KeyboardTest, ArrowsAndWasdInEitherCaseMoveTheSelectionByScreenPosition) {
  KeyService service(kEntries);
  open_window(service, kEntries);
  ASSERT_FALSE(HasFatalFailure());
  const auto places = tiles_by_place();
  // Eight tiles never fit one row, so there is a row below the first.
  ASSERT_TRUE(places.contains({0, 0}) && places.contains({1, 0}) && places.contains({0, 1}));
  ASSERT_EQ(selected_tile(), places.at({0, 0}));

  // Each key moves away from where the one before left the selection, so a
  // key that does nothing, or moves the wrong way, ends on the wrong tile.
  struct Step {
    const char* key;
    std::pair<int, int> place_after;
  };
  // The capitals are the letter keys with Shift held, as xdotool sends them.
  const Step steps[] = {
      {"Right", {1, 0}}, {"Left", {0, 0}}, {"d", {1, 0}}, {"a", {0, 0}}, {"D", {1, 0}}, {"A", {0, 0}},
      {"Down", {0, 1}},  {"Up", {0, 0}},   {"s", {0, 1}}, {"w", {0, 0}}, {"S", {0, 1}}, {"W", {0, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    LauncherTile* expected = places.at(step.place_after);
    press(step.key);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(wait_for([&] { return selected_tile() == expected; }))
        << "selected " << label_of(selected_tile()) << ", expected " << label_of(expected);
    // The focus follows the selection, so that the chosen card is drawn as such.
    EXPECT_TRUE(focus_in(GTK_WIDGET(expected)));
  }
  EXPECT_TRUE(service.launches().empty());
}

TEST_F(KeyboardTest, ReturnKeypadEnterAndSpaceSendOneLaunchOfTheSelectedTile) {
  const std::vector<std::string> entries{"paint", "music"};
  for (const char* key : {"Return", "KP_Enter", "space"}) {
    SCOPED_TRACE(key);
    KeyService service(entries);
    open_window(service, entries);
    ASSERT_FALSE(HasFatalFailure());
    press("Right");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_for([&] { return label_of(selected_tile()) == "music"; }));

    press(key);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_for([&] { return g_strcmp0(gtk_stack_get_visible_child_name(stack_), "session") == 0; }));
    // A second launch from the same key press (the focused tile activating
    // as well) would arrive within this time.
    testsupport::gtk::run_main_loop_for(300ms);
    EXPECT_EQ(service.launches(), std::vector<std::string>{launch_line("music")});
    close_window();
  }
}

TEST_F(KeyboardTest, TabStillMovesTheFocusAsGtkDoes) {
  const std::vector<std::string> entries{"paint", "music"};
  KeyService service(entries);
  open_window(service, entries);
  ASSERT_FALSE(HasFatalFailure());
  auto tiles = launcher_grid_tiles(grid());
  GtkWidget* first = GTK_WIDGET(tiles.at(0));

  press("Tab");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(wait_for([&] { return !focus_in(first); })) << "Tab did not move the focus";
  testsupport::gtk::run_main_loop_for(300ms);
  EXPECT_TRUE(service.launches().empty());
}

// The tiles drawn with the yellow border of the chosen card, by their
// place in the grid's order.
std::vector<int> yellow_cards(GtkWindow* window, LauncherGrid* grid) {
  const testsupport::gtk::Image image = testsupport::gtk::render(GTK_WIDGET(window));
  std::vector<int> out;
  const auto tiles = launcher_grid_tiles(grid);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    // The card's border box, in the window.
    graphene_rect_t card;
    if (!gtk_widget_compute_bounds(GTK_WIDGET(tiles[i]), GTK_WIDGET(window), &card)) continue;
    // Halfway down its left border.
    const int x = static_cast<int>(card.origin.x) + 1;
    const int y = static_cast<int>(card.origin.y + card.size.height / 2);
    if (x >= 0 && y >= 0 && x < image.width && y < image.height && image.rgb(x, y) == 0xffd166) {
      out.push_back(static_cast<int>(i));
    }
  }
  return out;
}

// The chosen card is the selected tile's, and the only one, whatever moved
// the selection and whichever window has the focus: a window that is not
// the active one loses GTK's :focus, as a kiosk on Wayland does when its
// keyboard goes.
TEST_F(KeyboardTest, TheSelectedTileShowsTheChosenCardAfterTabAPadMoveAndWithTheFocusElsewhere) {
  KeyService service(kEntries);
  open_window(service, kEntries);
  ASSERT_FALSE(HasFatalFailure());
  test_support::VirtualPad pad;
  GtkWindow* other = nullptr;
  const auto tiles = launcher_grid_tiles(grid());

  struct Step {
    const char* what;
    std::function<void()> act;
    int selected;
    bool active;  // whether the launcher's window is the active one after it
  };
  const std::vector<Step> steps{
      {"Tab", [&] { press("Tab"); }, 1, true},
      {"pad right", [&] { pad.press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT); }, 2, true},
      {"focus on another window",
       [&] {
         other = GTK_WINDOW(gtk_window_new());
         gtk_window_set_default_size(other, 200, 200);
         gtk_window_present(other);
         ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(other)); }));
         // Without a window manager the second present asks for the focus.
         gtk_window_present(other);
       },
       2, false},
      {"pad right, the focus elsewhere", [&] { pad.press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT); }, 3, false},
      {"Shift+Tab, back in the window",
       [&] {
         ASSERT_TRUE(testsupport::gtk::xdotool({"windowfocus", "--sync", xid_}));
         ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(window_); }));
         press("shift+Tab");
       },
       2, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_for([&] { return selected_tile() == tiles.at(static_cast<std::size_t>(step.selected)); }))
        << "selected " << label_of(selected_tile());
    ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(window_) == step.active; }));
    // The cards change colour over 200 ms, in the frames the main loop
    // draws between two looks. GTK hides a focus ring that Tab brings some
    // seconds later: the look must be right well before that.
    std::vector<int> yellow;
    for (int look = 0; look < 8 && yellow != std::vector<int>{step.selected}; ++look) {
      testsupport::gtk::run_main_loop_for(250ms);
      yellow = yellow_cards(window_, grid());
    }
    EXPECT_EQ(yellow, std::vector<int>{step.selected});
  }
  if (other != nullptr) gtk_window_destroy(other);
}

}  // namespace
}  // namespace quillarn::launcher
