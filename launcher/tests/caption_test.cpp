// The caption under the grid and the "not now" look, on a real window in
// this process on a real X server, against a fake service: the caption
// follows the selection whether keys typed through the X server, a virtual
// pad or the X server's pointer moved it. CTest runs these tests alone:
// they type on the X server's keyboard.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "quillarn/testsupport/gate.hpp"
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

const std::string& kSnapshot = test_support::kThreeTiles;

const std::vector<std::string> kPaint{"Paint", "You can play for 25 minutes"};
const std::vector<std::string> kMusic{"Music", "Today's time for this is used up"};
const std::vector<std::string> kStory{"Story", ""};

class CaptionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::gtk::init()) << "no display: run the tests under xvfb-run";
    window_ = test_support::open_launcher_window(application(), service_.socket_path());
    ASSERT_NE(window_, nullptr);
    stack_ = test_support::page_stack(window_);
    ASSERT_TRUE(test_support::grid_shows(window_, 3));
    ASSERT_TRUE(test_support::raise_and_focus(window_, xid_));
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(window_);
    testsupport::gtk::drain_main_loop();
  }

  static GtkApplication* application() {
    return testsupport::gtk::registered_application("org.quillarn.launcher.captiontest");
  }
  static bool wait_for(const std::function<bool()>& condition) { return testsupport::gtk::wait_until(condition, 20s); }
  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }
  LauncherTile* tile(std::size_t i) const { return launcher_grid_tiles(grid()).at(i); }

  // What the caption says, line by line, as the user reads it.
  [[nodiscard]] std::vector<std::string> caption() const {
    return testsupport::gtk::label_texts(launcher_grid_caption(grid()));
  }

  // A click of the X server's pointer in the middle of `target`.
  void click(GtkWidget* target) {
    graphene_point_t at;
    const graphene_point_t middle =
        GRAPHENE_POINT_INIT(gtk_widget_get_width(target) / 2.0f, gtk_widget_get_height(target) / 2.0f);
    ASSERT_TRUE(gtk_widget_compute_point(target, GTK_WIDGET(window_), &middle, &at));
    ASSERT_TRUE(testsupport::gtk::xdotool({"mousemove", "--window", xid_, std::to_string(static_cast<int>(at.x)),
                                           std::to_string(static_cast<int>(at.y)), "click", "1"}));
  }

  testsupport::gtk::PointerLock lock_;
  // Launches are never answered, so that a click leaves the grid in place.
  testsupport::Gate never_;
  test_support::ScriptedService service_{kSnapshot, [this](testsupport::FakeConnection&) { never_.wait(5min); }};
  testsupport::OpenOnExit release_{never_};
  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
  std::string xid_;
};

TEST_F(CaptionTest, FollowsTheSelectionWhateverMovesIt) {
  EXPECT_EQ(caption(), kPaint);
  ASSERT_TRUE(testsupport::gtk::xdotool({"key", "Right"}));
  EXPECT_TRUE(wait_for([&] { return caption() == kMusic; })) << ::testing::PrintToString(caption());

  {
    VirtualPad pad;
    pad.press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    EXPECT_TRUE(wait_for([&] { return caption() == kStory; })) << ::testing::PrintToString(caption());
  }

  // The pointer chooses "Paint": the caption says so at the press, before
  // the launch it starts has been answered.
  click(GTK_WIDGET(tile(0)));
  EXPECT_TRUE(wait_for([&] { return caption() == kPaint; })) << ::testing::PrintToString(caption());
  EXPECT_EQ(launcher_grid_selected_tile(grid()), tile(0));
}

TEST_F(CaptionTest, ATileThatCantStartNowLooksIt) {
  auto mark_shown = [](LauncherTile* t) {
    GtkWidget* mark = testsupport::gtk::find_widget(
        GTK_WIDGET(t), [](GtkWidget* w) { return GTK_IS_IMAGE(w) && gtk_widget_has_css_class(w, "not-now-mark"); });
    return mark != nullptr && gtk_widget_get_mapped(mark);
  };
  EXPECT_FALSE(gtk_widget_has_css_class(GTK_WIDGET(tile(0)), "not-now"));
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(tile(1)), "not-now"));
  EXPECT_FALSE(mark_shown(tile(0)));
  EXPECT_TRUE(mark_shown(tile(1)));
  // Still pressable, so that the error page can say why.
  EXPECT_TRUE(gtk_widget_is_sensitive(GTK_WIDGET(tile(1))));

  // Drawn so: the icon of the tile that can't start is fainter than the one
  // that can, which the same icon on the same card would not be.
  const auto brightest = [](LauncherTile* t) {
    const auto image = testsupport::gtk::render(GTK_WIDGET(launcher_tile_image(t)));
    std::uint32_t best = 0;
    for (std::uint32_t pixel : image.pixels) {
      const std::uint32_t sum = ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff);
      best = std::max(best, sum);
    }
    return best;
  };
  EXPECT_LT(brightest(tile(1)), brightest(tile(2)));
}

}  // namespace
}  // namespace quillarn::launcher
