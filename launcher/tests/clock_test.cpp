// The window's texts across a midnight and the end of a break, on a real
// window in this process on a real X server, against a fake service that
// says nothing more once it has sent its state. The wall clock is the
// system's own, untouched: the test moves the midnight instead, with a
// time zone whose day starts a few seconds after the test begins (a
// POSIX TZ with an offset to the second), so that the window's own alarm
// and its own reading of the clock are what is tried.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <date/date.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "launcher_window.hpp"
#include "scripted_service.hpp"
#include "tile/launcher_tile_private.hpp"

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;
namespace wire = testsupport::wire;

std::string utc_text(std::chrono::sys_seconds at) { return date::format("%FT%TZ", at); }

// A zone whose local midnight falls on `midnight`: "QQQ-01:23:45" is 1 h
// 23 min 45 s ahead of UTC.
std::string zone_with_midnight_at(std::chrono::sys_seconds midnight) {
  long offset = (86400 - midnight.time_since_epoch().count() % 86400) % 86400;
  if (offset > 43200) offset -= 86400;
  const long magnitude = offset < 0 ? -offset : offset;
  char text[32];
  std::snprintf(text, sizeof text, "QQQ%c%02ld:%02ld:%02ld", offset >= 0 ? '-' : '+', magnitude / 3600,
                magnitude / 60 % 60, magnitude % 60);
  return text;
}

std::string entry(const char* id, const std::string& reasons, const std::string& more = "") {
  return std::string(R"({"entry_id":")") + id + R"(","label":")" + id +
         R"(","kind_tag":"process","enabled":true,"reasons":[)" + reasons + "]" + more + "}";
}

class ClockTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::gtk::init()) << "no display: run the tests under xvfb-run";
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // Enough time to open the window and fill the grid before either
    // moment, which the test checks before it waits for them.
    break_over_ = now + 6s;
    midnight_ = now + 14s;
    // Before any thread of the test's own reads the environment.
    setenv("TZ", zone_with_midnight_at(midnight_).c_str(), 1);
    tzset();

    // "cartoons" opens at 08:00 tomorrow, "kart" is resting until a few
    // seconds before midnight, "paint" says how long it could run.
    const std::string snapshot =
        R"({"api_version":1,"policy_loaded":true,"entry_count":3,"entries":[)" +
        entry("paint", "", R"(,"max_run_if_started_now":{"secs":1500,"nanos":0})") + "," +
        entry("cartoons", R"({"code":"outside_time_window","next_window_start":")" + utc_text(midnight_ + 8h) +
                              R"("})") +
        "," + entry("kart", R"({"code":"cooldown_active","available_at":")" + utc_text(break_over_) + R"("})") +
        "]}";
    // Each launch is refused for the break, as the tile said.
    const std::string denial = R"({"reasons":[{"code":"cooldown_active","available_at":")" + utc_text(break_over_) +
                               R"("}]})";
    service_ = std::make_unique<test_support::ScriptedService>(
        snapshot, [denial](testsupport::FakeConnection& conn) { conn.write(wire::ok_line(denial)); });

    window_ = test_support::open_launcher_window(application(), service_->socket_path());
    ASSERT_NE(window_, nullptr);
    stack_ = test_support::page_stack(window_);
    ASSERT_TRUE(test_support::grid_shows(window_, 3));
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(window_);
    testsupport::gtk::drain_main_loop();
    service_.reset();
    unsetenv("TZ");
    tzset();
  }

  static GtkApplication* application() {
    return testsupport::gtk::registered_application("org.quillarn.launcher.clocktest");
  }
  static bool wait_for(const std::function<bool()>& condition) { return testsupport::gtk::wait_until(condition, 60s); }
  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }
  [[nodiscard]] std::vector<std::string> caption() const {
    return testsupport::gtk::label_texts(launcher_grid_caption(grid()));
  }
  static std::string tooltip(LauncherTile* tile) {
    const char* text = gtk_widget_get_tooltip_text(GTK_WIDGET(tile));
    return text != nullptr ? text : "<none>";
  }

  std::chrono::sys_seconds break_over_;
  std::chrono::sys_seconds midnight_;
  std::unique_ptr<test_support::ScriptedService> service_;
  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
};

TEST_F(ClockTest, NotesFollowTheClockAndNothingElseChanges) {
  const std::vector<LauncherTile*> tiles = launcher_grid_tiles(grid());
  // The child has moved on to "cartoons".
  launcher_grid_move_selection(grid(), 1, 0);
  LauncherTile* chosen = launcher_grid_selected_tile(grid());
  ASSERT_EQ(chosen, tiles.at(1));
  const std::size_t requests = service_->state_requests();

  ASSERT_LT(std::chrono::system_clock::now(), break_over_) << "the window took too long to open for this test";
  EXPECT_EQ(launcher_tile_note(tiles[1]), "You can start this tomorrow at 08:00");
  EXPECT_EQ(launcher_tile_note(tiles[2]), "Take a break until 23:59");
  EXPECT_EQ(caption(), (std::vector<std::string>{"cartoons", "You can start this tomorrow at 08:00"}));

  // The break ends: its time goes from the note.
  EXPECT_TRUE(wait_for([&] { return launcher_tile_note(tiles[2]) == "Take a break first"; }))
      << launcher_tile_note(tiles[2]);
  EXPECT_EQ(tooltip(tiles[2]), "Take a break first");
  // Midnight: tomorrow is today.
  EXPECT_TRUE(wait_for([&] { return launcher_tile_note(tiles[1]) == "You can start this at 08:00"; }))
      << launcher_tile_note(tiles[1]);
  EXPECT_GE(std::chrono::system_clock::now(), midnight_);
  EXPECT_EQ(tooltip(tiles[1]), "You can start this at 08:00");
  EXPECT_EQ(caption(), (std::vector<std::string>{"cartoons", "You can start this at 08:00"}));
  EXPECT_EQ(launcher_tile_note(tiles[0]), "You can play for 25 minutes");

  // Only the texts changed: the same tiles, the same choice, and nothing
  // asked of the service.
  EXPECT_EQ(launcher_grid_tiles(grid()), tiles);
  EXPECT_EQ(launcher_grid_selected_tile(grid()), chosen);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(stack_), "grid");
  EXPECT_EQ(service_->state_requests(), requests);
}

// The error page after the refusal says what the caption said, and its
// time goes when the break is over, as the caption's does: well before the
// page goes back by itself.
TEST_F(ClockTest, TheErrorPagesSentenceFollowsTheClock) {
  g_signal_emit_by_name(launcher_grid_tiles(grid()).at(2), "clicked");
  ASSERT_TRUE(wait_for([&] { return g_strcmp0(gtk_stack_get_visible_child_name(stack_), "error") == 0; }));
  GtkLabel* sentence = GTK_LABEL(testsupport::gtk::find_widget(
      gtk_stack_get_child_by_name(stack_, "error"),
      [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "error-sentence"); }));
  ASSERT_NE(sentence, nullptr);
  ASSERT_LT(std::chrono::system_clock::now(), break_over_) << "the window took too long to open for this test";
  EXPECT_STREQ(gtk_label_get_text(sentence), "Take a break until 23:59");
  EXPECT_TRUE(wait_for([&] { return g_strcmp0(gtk_label_get_text(sentence), "Take a break first") == 0; }))
      << gtk_label_get_text(sentence);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(sentence)));
}

}  // namespace
}  // namespace quillarn::launcher
