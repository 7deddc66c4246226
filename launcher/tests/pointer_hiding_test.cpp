// The pointer keeps out of the way while keys or a pad drive the grid, in
// this process on a real X server: the mouse is moved and clicked and the
// keys typed through the X server's XTEST extension (xdotool), the pad is
// one of SDL's virtual controllers, and what the pointer looks like is read
// back from the X server itself (XFixes), as a person would see it. The
// window is the one LauncherApp::build_ui makes, against a fake service on
// a real socket, which sees the launches.

#include <SDL.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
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
#include "x_cursor.hpp"

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;
namespace wire = testsupport::wire;
using test_support::VirtualPad;

std::vector<std::string> entries_named(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("game" + std::to_string(i));
  return out;
}

std::string launch_line(const std::string& entry_id) {
  return R"({"request_id":1,"api_version":1,"method":"launch","params":{"id":")" + entry_id + R"("}})";
}

// How a tile is drawn: as the style sheet's plain card, the card under the
// pointer (blue border), or the chosen card (yellow border).
enum class Look { Plain, Hovered, Chosen, Other };

const char* name_of(Look look) {
  switch (look) {
    case Look::Plain: return "plain";
    case Look::Hovered: return "hovered";
    case Look::Chosen: return "chosen";
    default: return "other";
  }
}

class PointerHidingTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::gtk::init()) << "no display: run the tests under xvfb-run";
    ASSERT_TRUE(cursor_.ok()) << "no X server with XFixes";
  }
  void TearDown() override { close_window(); }

  static GtkApplication* application() {
    return testsupport::gtk::registered_application("org.quillarn.launcher.pointertest");
  }

  void open_window(const test_support::ScriptedService& service, std::size_t tiles) {
    window_ = test_support::open_launcher_window(application(), service.socket_path());
    ASSERT_NE(window_, nullptr);
    stack_ = test_support::page_stack(window_);
    ASSERT_TRUE(wait_for([&] {
      if (g_strcmp0(gtk_stack_get_visible_child_name(stack_), "grid") != 0) return false;
      auto all = launcher_grid_tiles(grid());
      if (all.size() != tiles) return false;
      for (auto* tile : all) {
        if (gtk_widget_get_width(GTK_WIDGET(tile)) <= 0) return false;
      }
      return !gtk_stack_get_transition_running(stack_) && gtk_widget_get_mapped(GTK_WIDGET(grid()));
    }));
    ASSERT_TRUE(test_support::raise_and_focus(window_, xid_));
    ASSERT_TRUE(wait_for([&] { return selected() == tile(0); }));
  }

  void close_window() {
    if (window_ == nullptr) return;
    gtk_window_destroy(window_);
    window_ = nullptr;
    testsupport::gtk::drain_main_loop();
  }

  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }
  LauncherTile* tile(std::size_t index) const { return launcher_grid_tiles(grid()).at(index); }
  LauncherTile* selected() const { return launcher_grid_selected_tile(grid()); }
  static std::string label_of(LauncherTile* tile) {
    return tile != nullptr ? gtk_label_get_text(launcher_tile_label(tile)) : "(none)";
  }

  // Puts the pointer `dx` pixels right of the middle of `tile`'s top half,
  // clear of its label, and waits until the X server has it there.
  void point_at(LauncherTile* tile, int dx = 0) {
    graphene_point_t at;
    const graphene_point_t inside = GRAPHENE_POINT_INIT(
        static_cast<float>(gtk_widget_get_width(GTK_WIDGET(tile)) / 2 + dx),
        static_cast<float>(gtk_widget_get_height(GTK_WIDGET(tile)) / 4));
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(tile), GTK_WIDGET(window_), &inside, &at));
    ASSERT_TRUE(testsupport::gtk::xdotool({"mousemove", "--sync", "--window", xid_,
                                           std::to_string(static_cast<int>(at.x)),
                                           std::to_string(static_cast<int>(at.y))}));
  }

  // Moves the pointer by (dx, dy) from where it is, as a hand on the mouse.
  void nudge(int dx, int dy) {
    ASSERT_TRUE(testsupport::gtk::xdotool(
        {"mousemove_relative", "--sync", "--", std::to_string(dx), std::to_string(dy)}));
  }

  // Lets the window take every event the X server has sent it so far: the
  // round trip brings them in, the main loop hands them out.
  void take_pending_events() {
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(window_)));
    testsupport::gtk::drain_main_loop();
  }

  // Whether the X server draws any pixel of the pointer now.
  bool pointer_seen() const { return cursor_.pointer_drawn(); }

  // Read off the middle of the card's top border and the card just below
  // it; the card's background shows through a transparent border.
  static Look look_of(LauncherTile* tile) {
    const auto image = testsupport::gtk::render(GTK_WIDGET(tile));
    if (image.width < 20 || image.height < 20) return Look::Other;
    const std::uint32_t border = image.rgb(image.width / 2, 0);
    const std::uint32_t card = image.rgb(image.width / 2, 8);
    if (border == 0x16213e && card == 0x16213e) return Look::Plain;
    if (border == 0x4a90d9 && card == 0x1f3460) return Look::Hovered;
    if (border == 0xffd166 && card == 0x1f3460) return Look::Chosen;
    return Look::Other;
  }

  // Each tile's look, by its place in the grid, for messages.
  std::string looks() const {
    std::string out;
    for (auto* each : launcher_grid_tiles(grid())) out += label_of(each) + "=" + name_of(look_of(each)) + " ";
    return out;
  }

  // Whether only `chosen` looks chosen, `hovered` (if any) looks hovered and
  // every other tile looks plain, once the 200 ms transitions have run.
  bool settles_as(LauncherTile* chosen, LauncherTile* hovered) {
    return wait_for([&] {
      for (auto* each : launcher_grid_tiles(grid())) {
        const Look want = each == chosen ? Look::Chosen : each == hovered ? Look::Hovered : Look::Plain;
        if (look_of(each) != want) return false;
      }
      return true;
    });
  }

  static bool wait_for(const std::function<bool()>& condition) { return testsupport::gtk::wait_until(condition, 20s); }

  test_support::XCursorWatch cursor_;
  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
  std::string xid_;
  testsupport::gtk::PointerLock lock_;
};

// What moves the selection one tile to the right.
struct Drive {
  const char* name;
  std::function<void(PointerHidingTest&, VirtualPad&)> right;
};

TEST_F(PointerHidingTest, KeysAndThePadHideThePointerUntilTheMouseMovesAndAClickThenLaunches) {
  const Drive drives[] = {
      {"key", [](PointerHidingTest&, VirtualPad&) { ASSERT_TRUE(testsupport::gtk::xdotool({"key", "Right"})); }},
      {"pad", [](PointerHidingTest&, VirtualPad& pad) { pad.press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT); }},
  };
  const auto entries = entries_named(8);
  for (const Drive& drive : drives) {
    SCOPED_TRACE(drive.name);
    test_support::ScriptedService service(wire::snapshot(entries), test_support::approve_launch);
    open_window(service, entries.size());
    ASSERT_FALSE(HasFatalFailure());
    // The window's poller opened SDL; the pad goes before the window does.
    VirtualPad pad;

    // The pointer rests on the third tile: the mouse is in use, and the tile
    // under it shows so beside the chosen first one.
    LauncherTile* rested_on = tile(2);
    point_at(rested_on);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_for([&] { return pointer_seen(); })) << "no pointer to begin with";
    ASSERT_TRUE(settles_as(tile(0), rested_on)) << looks();

    drive.right(*this, pad);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_for([&] { return selected() == tile(1); })) << label_of(selected());
    EXPECT_TRUE(wait_for([&] { return !pointer_seen(); })) << "the pointer stayed";
    // One tile looks chosen: the selected one; none looks hovered.
    EXPECT_TRUE(settles_as(tile(1), nullptr)) << looks();

    // A knock on the table is no move.
    nudge(2, 1);
    ASSERT_FALSE(HasFatalFailure());
    take_pending_events();
    EXPECT_FALSE(pointer_seen()) << "a move of two pixels brought the pointer back";
    EXPECT_TRUE(settles_as(tile(1), nullptr)) << looks();

    // A hand on the mouse is.
    nudge(20, 0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(wait_for([&] { return pointer_seen(); })) << "the pointer did not come back";
    EXPECT_TRUE(settles_as(tile(1), rested_on)) << looks();

    ASSERT_TRUE(testsupport::gtk::xdotool({"click", "1"}));
    EXPECT_TRUE(wait_for([&] { return service.launches().size() == 1; }));
    EXPECT_EQ(service.launches(), std::vector<std::string>{launch_line(label_of(rested_on))});
    close_window();
  }
}

// When a move of the selection scrolls the grid, GTK tells every widget
// that the pointer now rests on another tile, with motion at the very place
// it rested. That is no move of the mouse: the pointer stays hidden, and
// the tile that came under it does not look hovered.
TEST_F(PointerHidingTest, ScrollingTheGridUnderAHiddenPointerKeepsItHidden) {
  const auto entries = entries_named(40);
  test_support::ScriptedService service(wire::snapshot(entries), test_support::approve_launch);
  open_window(service, entries.size());
  ASSERT_FALSE(HasFatalFailure());
  point_at(tile(1));
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(settles_as(tile(0), tile(1))) << looks();

  GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(
      gtk_widget_get_ancestor(GTK_WIDGET(launcher_grid_flow_box(grid())), GTK_TYPE_SCROLLED_WINDOW)));
  ASSERT_NE(scroll, nullptr);
  ASSERT_EQ(gtk_adjustment_get_value(scroll), 0.0);
  // Down until the grid has scrolled, and the tile under the pointer changed.
  for (int i = 0; i < 12 && gtk_adjustment_get_value(scroll) == 0.0; ++i) {
    LauncherTile* before = selected();
    ASSERT_TRUE(testsupport::gtk::xdotool({"key", "Down"}));
    ASSERT_TRUE(wait_for([&] { return selected() != before; }));
    take_pending_events();
  }
  ASSERT_GT(gtk_adjustment_get_value(scroll), 0.0) << "the grid never scrolled";
  ASSERT_TRUE(wait_for([&] {
    const double value = gtk_adjustment_get_value(scroll);
    take_pending_events();
    return gtk_adjustment_get_value(scroll) == value;
  }));
  take_pending_events();
  EXPECT_FALSE(pointer_seen()) << "the scrolled grid brought the pointer back";
  EXPECT_TRUE(settles_as(selected(), nullptr)) << looks();
  EXPECT_TRUE(service.launches().empty());
}

}  // namespace
}  // namespace quillarn::launcher
