#include "grid/launcher_grid.hpp"
#include "grid/launcher_grid_private.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/style.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "tile/launcher_tile_private.hpp"

namespace quillarn::util {
// Moments as a reader of a failure wants them.
void PrintTo(const Timestamp& at, std::ostream* out) { *out << date::format("%FT%TZ", at.secs()); }
}  // namespace quillarn::util

namespace {

using namespace quillarn;
using namespace quillarn::launcher;
using protocol::EntryView;
using protocol::ReasonCode;
using testsupport::gtk::wait_until;

EntryView make_entry(std::string id, bool enabled = true, std::vector<ReasonCode> reasons = {}) {
  EntryView entry;
  entry.entry_id = util::EntryId(id);
  entry.label = id;
  entry.enabled = enabled;
  entry.reasons = std::move(reasons);
  return entry;
}

ReasonCode needs_gamepad() {
  return ReasonCode{protocol::reason::RequiredInputUnavailable{{protocol::InputDeviceType::Gamepad}}};
}

// Once per process, as the launcher does once per window: every call would
// stack another provider on the display.
void install_style_sheet_once() {
  static const bool installed = (install_style_sheet(gdk_display_get_default()), true);
  (void)installed;
}

struct Move {
  std::optional<int> from;  // nothing selected when absent
  int dx, dy;
  int expected;
};

// A grid in a real window of a fixed size, styled as the launcher styles it,
// with a launch callback that records what it is given.
class GridTest : public testsupport::gtk::GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (HasFatalFailure()) return;
    install_style_sheet_once();
    window_ = testsupport::gtk::fixed_size_window(width_, height_);
    grid_ = launcher_grid_new();
    gtk_window_set_child(window_, GTK_WIDGET(grid_));
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(window_);
    GtkTest::TearDown();
  }

  void record_launches() {
    launcher_grid_set_on_launch(grid_, [launched = launched_](util::EntryId id) { launched->push_back(id.str()); });
  }

  GtkFlowBox* flow_box() { return launcher_grid_flow_box(grid_); }
  GtkFlowBoxChild* child(int index) { return gtk_flow_box_get_child_at_index(flow_box(), index); }

  int selected_index() {
    GList* selected = gtk_flow_box_get_selected_children(flow_box());
    const int index = selected != nullptr ? gtk_flow_box_child_get_index(GTK_FLOW_BOX_CHILD(selected->data)) : -1;
    g_list_free(selected);
    return index;
  }

  // The flow-box child that holds the focus: the tile inside it, or the
  // child itself when its tile is switched off.
  int focused_index() {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_));
    GtkWidget* child = focus != nullptr ? gtk_widget_get_ancestor(focus, GTK_TYPE_FLOW_BOX_CHILD) : nullptr;
    return child != nullptr ? gtk_flow_box_child_get_index(GTK_FLOW_BOX_CHILD(child)) : -1;
  }

  std::vector<std::string> tile_ids() {
    std::vector<std::string> ids;
    for (auto* tile : launcher_grid_tiles(grid_)) {
      auto id = launcher_tile_entry_id(tile);
      ids.push_back(id ? id->str() : "<none>");
    }
    return ids;
  }

  // Whether the first `count` tiles have been given their place.
  bool laid_out(int count) {
    if (count == 0) return true;
    for (int i = 0; i < count; ++i) {
      if (child(i) == nullptr || gtk_widget_get_width(GTK_WIDGET(child(i))) == 0) return false;
    }
    return true;
  }

  GtkAllocation allocation(int index) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(child(index)), &a);
    return a;
  }

  // `count` tiles, laid out and checked to sit six to a row.
  void fill_six_per_row(int count) {
    std::vector<EntryView> entries;
    for (int i = 0; i < count; ++i) entries.push_back(make_entry("tile-" + std::to_string(i)));
    launcher_grid_set_entries(grid_, entries);
    const int last = count - 1;
    ASSERT_TRUE(wait_until([&] { return laid_out(count) && allocation(last).y > allocation(0).y; }));
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(allocation(i).y, allocation(i - i % 6).y) << i;
      ASSERT_EQ(allocation(i).x, allocation(i % 6).x) << i;
      if (i >= 6) {
        ASSERT_GT(allocation(i).y, allocation(i - 6).y) << i;
      }
    }
  }

  // Selects each move's start, makes the move and checks where the
  // selection and the focus end up.
  void check_moves(const std::vector<Move>& moves) {
    for (const auto& m : moves) {
      SCOPED_TRACE(testing::Message() << "from " << (m.from ? std::to_string(*m.from) : "none") << " by (" << m.dx
                                      << ", " << m.dy << ")");
      if (m.from) {
        gtk_flow_box_select_child(flow_box(), child(*m.from));
        gtk_widget_grab_focus(GTK_WIDGET(child(*m.from)));
      } else {
        gtk_flow_box_unselect_all(flow_box());
      }
      launcher_grid_move_selection(grid_, m.dx, m.dy);
      EXPECT_EQ(selected_index(), m.expected);
      if (m.from && m.expected != *m.from) {
        EXPECT_EQ(focused_index(), m.expected);
      }
    }
  }

  // Six styled cards need about 1310 pixels, more than the 1280 of the test
  // screen; a size request, unlike a default size, is not cut down to fit it.
  int width_ = 1600;
  int height_ = 900;
  GtkWindow* window_ = nullptr;
  LauncherGrid* grid_ = nullptr;
  std::shared_ptr<std::vector<std::string>> launched_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(GridTest, IsARegisteredVerticalBox) {
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(grid_), "QuillarnLauncherGrid");
  EXPECT_TRUE(GTK_IS_BOX(grid_));
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(grid_)), GTK_ORIENTATION_VERTICAL);
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(flow_box()), "launcher-grid"));
  EXPECT_EQ(gtk_flow_box_get_selection_mode(flow_box()), GTK_SELECTION_SINGLE);
}

// The flow box gives every tile the width of its widest one, so a single
// label that widened its card would widen the whole grid.
TEST_F(GridTest, LongWordsBreakInsideThemselvesSoNoTileGrows) {
  launcher_grid_set_entries(grid_, {make_entry("Paint")});
  ASSERT_TRUE(wait_until([&] { return laid_out(1); }));
  const int card_width = gtk_widget_get_width(GTK_WIDGET(launcher_grid_tiles(grid_).at(0)));

  struct Case {
    std::string label;
    int min_lines;
    bool breaks_only_between_words;
  };
  const std::vector<Case> cases{
      {"Paint", 1, true},
      {"Saturday Morning Cartoons", 2, true},
      {"Kinderzimmergeschichten", 2, false},
      {"Pneumonoultramicroscopicsilicovolcanoconiosis", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    launcher_grid_set_entries(grid_, {make_entry(c.label), make_entry("Paint")});
    ASSERT_TRUE(wait_until([&] { return laid_out(2); }));
    const auto tiles = launcher_grid_tiles(grid_);
    EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(tiles.at(0))), card_width);
    EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(tiles.at(1))), card_width);

    PangoLayout* layout = gtk_label_get_layout(launcher_tile_label(tiles.at(0)));
    EXPECT_GE(pango_layout_get_line_count(layout), c.min_lines);
    if (!c.breaks_only_between_words) continue;
    for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr; l = l->next) {
      const int start = static_cast<PangoLayoutLine*>(l->data)->start_index;
      if (start > 0) {
        EXPECT_EQ(c.label[static_cast<std::size_t>(start) - 1], ' ') << c.label.substr(static_cast<std::size_t>(start));
      }
    }
  }
}

TEST_F(GridTest, RefillShowsEnabledEntriesAndSelectsTheFirst) {
  launcher_grid_set_entries(grid_, {make_entry("a"), make_entry("b", false), make_entry("c")});
  EXPECT_EQ(tile_ids(), (std::vector<std::string>{"a", "c"}));
  ASSERT_NE(child(1), nullptr);
  EXPECT_EQ(child(2), nullptr);
  // Each flow-box child wraps the tile at the same position.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(gtk_flow_box_child_get_child(child(i)),
              GTK_WIDGET(launcher_grid_tiles(grid_)[static_cast<std::size_t>(i)]));
  }
  EXPECT_EQ(selected_index(), 0);
  EXPECT_EQ(focused_index(), 0);

  ASSERT_TRUE(wait_until([&] { return laid_out(2); }));
  launcher_grid_move_selection(grid_, 1, 0);
  ASSERT_EQ(selected_index(), 1);

  // The previous tiles go away for good, and the selection starts over.
  std::vector<GObject*> old_tiles;
  for (auto* tile : launcher_grid_tiles(grid_)) old_tiles.push_back(G_OBJECT(tile));
  for (auto& tile : old_tiles) g_object_add_weak_pointer(tile, reinterpret_cast<gpointer*>(&tile));
  launcher_grid_set_entries(grid_, {make_entry("d"), make_entry("e"), make_entry("f")});
  EXPECT_EQ(tile_ids(), (std::vector<std::string>{"d", "e", "f"}));
  EXPECT_EQ(selected_index(), 0);
  EXPECT_EQ(focused_index(), 0);
  EXPECT_TRUE(wait_until([&] { return old_tiles[0] == nullptr && old_tiles[1] == nullptr; }));
}

TEST_F(GridTest, EmptyOrAllDisabledListsLeaveNothingToSelectOrLaunch) {
  record_launches();
  const std::vector<EntryView> all_disabled{make_entry("x", false), make_entry("y", false)};
  for (const auto& entries : {std::vector<EntryView>{}, all_disabled}) {
    launcher_grid_set_entries(grid_, {make_entry("old")});
    launcher_grid_set_entries(grid_, entries);
    EXPECT_EQ(gtk_widget_get_first_child(GTK_WIDGET(flow_box())), nullptr);
    EXPECT_TRUE(launcher_grid_tiles(grid_).empty());
    EXPECT_EQ(selected_index(), -1);
    launcher_grid_move_selection(grid_, 1, 0);
    launcher_grid_move_selection(grid_, 0, 1);
    launcher_grid_launch_selected(grid_);
    EXPECT_EQ(selected_index(), -1);
  }
  EXPECT_TRUE(launched_->empty());
}

// The caption under the tiles is empty only when there are none: with
// nothing selected it speaks of the first tile, from which a move or a
// launch would start.
TEST_F(GridTest, TheCaptionIsEmptyOnlyWithoutTiles) {
  const auto caption = [&] { return testsupport::gtk::label_texts(launcher_grid_caption(grid_)); };
  EntryView timed = make_entry("paint");
  timed.max_run_if_started_now = util::Duration::from_secs(25 * 60);
  launcher_grid_set_entries(grid_, {timed, make_entry("music", true, {needs_gamepad()})});
  EXPECT_EQ(caption(), (std::vector<std::string>{"paint", "You can play for 25 minutes"}));
  gtk_flow_box_unselect_all(flow_box());
  EXPECT_EQ(caption(), (std::vector<std::string>{"paint", "You can play for 25 minutes"}));
  gtk_flow_box_select_child(flow_box(), gtk_flow_box_get_child_at_index(flow_box(), 1));
  EXPECT_EQ(caption(), (std::vector<std::string>{"music", "Requires: gamepad"}));
  launcher_grid_set_entries(grid_, {});
  EXPECT_EQ(caption(), (std::vector<std::string>{"", ""}));
}

// Overnight, with the clock under the test's hand (Berlin, an hour ahead
// of UTC): a tile locked until tomorrow morning says "tomorrow" until
// midnight and "today"'s time after it, a break says its end until the end
// has passed and then the plain sentence. Only the texts change: the tiles
// are the same objects, and the chosen one stays chosen.
TEST_F(GridTest, NotesFollowTheClockWithoutARefill) {
  const auto at = [](const char* text) { return *util::Timestamp::parse_rfc3339(text); };
  const auto clock = [&](const char* text) { return TextClock{at(text), "Europe/Berlin"}; };
  const auto caption = [&] { return testsupport::gtk::label_texts(launcher_grid_caption(grid_)); };
  const auto tooltip = [](LauncherTile* tile) {
    const char* text = gtk_widget_get_tooltip_text(GTK_WIDGET(tile));
    return std::string(text != nullptr ? text : "<none>");
  };
  EntryView timed = make_entry("paint");
  timed.max_run_if_started_now = util::Duration::from_secs(25 * 60);
  // 08:00 tomorrow in Berlin, and a break until 23:59:40 tonight.
  const EntryView locked =
      make_entry("cartoons", true, {ReasonCode{protocol::reason::OutsideTimeWindow{at("2026-12-15T07:00:00Z")}}});
  const EntryView resting =
      make_entry("kart", true, {ReasonCode{protocol::reason::CooldownActive{at("2026-12-14T22:59:40Z")}}});
  launcher_grid_set_entries(grid_, {timed, locked, resting}, clock("2026-12-14T22:59:00Z"));
  // As the window has them: pressable, so that the error page can say why.
  launcher_grid_set_tiles_sensitive(grid_, true);
  ASSERT_TRUE(launcher_grid_select_entry(grid_, util::EntryId("cartoons")));
  const std::vector<LauncherTile*> tiles = launcher_grid_tiles(grid_);
  ASSERT_EQ(tiles.size(), 3u);
  LauncherTile* chosen = launcher_grid_selected_tile(grid_);
  ASSERT_EQ(chosen, tiles[1]);

  struct Step {
    const char* now;
    std::string cartoons;
    std::string kart;
    std::optional<util::Timestamp> next_change;
  };
  const std::vector<Step> steps{
      {"2026-12-14T22:59:00Z", "You can start this tomorrow at 08:00", "Take a break until 23:59",
       at("2026-12-14T22:59:40Z")},
      // The break is over: its time is gone from the note, which says no
      // more than the service's next state will.
      {"2026-12-14T22:59:40Z", "You can start this tomorrow at 08:00", "Take a break first",
       at("2026-12-14T23:00:00Z")},
      // Midnight in Berlin: tomorrow is today.
      {"2026-12-14T23:00:00Z", "You can start this at 08:00", "Take a break first", at("2026-12-15T07:00:00Z")},
      {"2026-12-15T07:00:00Z", "Outside allowed time window", "Take a break first", std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now);
    launcher_grid_refresh_notes(grid_, clock(step.now));
    EXPECT_EQ(launcher_grid_tiles(grid_), tiles);
    EXPECT_EQ(launcher_grid_selected_tile(grid_), chosen);
    EXPECT_EQ(focused_index(), 1);
    EXPECT_EQ(launcher_tile_note(tiles[0]), "You can play for 25 minutes");
    EXPECT_EQ(launcher_tile_note(tiles[1]), step.cartoons);
    EXPECT_EQ(tooltip(tiles[1]), step.cartoons);
    EXPECT_EQ(launcher_tile_note(tiles[2]), step.kart);
    EXPECT_EQ(tooltip(tiles[2]), step.kart);
    EXPECT_EQ(caption(), (std::vector<std::string>{"cartoons", step.cartoons}));
    EXPECT_EQ(launcher_grid_notes_change_at(grid_, clock(step.now)), step.next_change);
  }
}

// Choosing a tile by its entry, as the way back from the error page does.
TEST_F(GridTest, SelectEntryChoosesThatTileOrNothing) {
  const auto caption = [&] { return testsupport::gtk::label_texts(launcher_grid_caption(grid_)); };
  launcher_grid_set_entries(grid_, {make_entry("a"), make_entry("b", false), make_entry("c")});
  EXPECT_TRUE(launcher_grid_select_entry(grid_, util::EntryId("c")));
  EXPECT_EQ(selected_index(), 1);
  EXPECT_EQ(focused_index(), 1);
  EXPECT_EQ(caption().at(0), "c");
  // A disabled entry has no tile, and one the service no longer offers
  // neither: the selection stays.
  for (const char* gone : {"b", "z"}) {
    EXPECT_FALSE(launcher_grid_select_entry(grid_, util::EntryId(gone)));
    EXPECT_EQ(selected_index(), 1);
  }
}

TEST_F(GridTest, MoveSelectionOnEightTilesFollowsTheLayoutWithoutWrapping) {
  fill_six_per_row(8);
  ASSERT_FALSE(HasFatalFailure());
  check_moves({
      {4, 0, 1, 7},            // down to the nearest column of the next row
      {3, 0, 1, 7},
      {0, 0, 1, 6},
      {7, 0, -1, 1},           // up to the same column
      {6, 0, -1, 0},
      {2, 1, 0, 3},
      {3, -1, 0, 2},
      {6, 1, 0, 7},
      {5, 1, 0, 5},            // no wrap-around at the end of a row
      {7, 1, 0, 7},
      {6, -1, 0, 6},
      {0, -1, 0, 0},
      {2, 0, -1, 2},           // nothing above the first row
      {7, 0, 1, 7},            // nothing below the last
      {std::nullopt, 1, 0, 1}, // nothing selected: the move starts at the first tile
      {std::nullopt, 0, 1, 6},
      {2, 1, 1, 2},            // diagonal, no move, and steps longer than one do nothing
      {2, 0, 0, 2},
      {2, 2, 0, 2},
      {2, 0, -2, 2},
  });
}

TEST_F(GridTest, MoveSelectionPrefersTheNearestRow) {
  fill_six_per_row(14);  // rows of six, six and two
  ASSERT_FALSE(HasFatalFailure());
  check_moves({
      {13, 0, -1, 7},
      {1, 0, 1, 7},
      {10, 0, 1, 13},
      {12, 0, -1, 6},
  });
}

TEST_F(GridTest, LaunchSelectedReachesTheCallbackOnlyForASensitiveTile) {
  launcher_grid_set_entries(grid_, {make_entry("a"), make_entry("b", true, {needs_gamepad()}), make_entry("c")});
  ASSERT_TRUE(wait_until([&] { return laid_out(3); }));

  // Nothing installed yet: the launch is dropped, not kept for later.
  launcher_grid_launch_selected(grid_);
  record_launches();
  launcher_grid_launch_selected(grid_);
  EXPECT_EQ(*launched_, (std::vector<std::string>{"a"}));

  launcher_grid_move_selection(grid_, 1, 0);
  ASSERT_EQ(selected_index(), 1);
  launcher_grid_launch_selected(grid_);  // b has a reason, so its tile is off
  EXPECT_EQ(*launched_, (std::vector<std::string>{"a"}));

  // While a launch is under way every tile is off, but the selection moves.
  launcher_grid_set_tiles_sensitive(grid_, false);
  launcher_grid_move_selection(grid_, 1, 0);
  ASSERT_EQ(selected_index(), 2);
  launcher_grid_launch_selected(grid_);
  EXPECT_EQ(*launched_, (std::vector<std::string>{"a"}));

  // Switching all tiles on again includes the one with a reason.
  launcher_grid_set_tiles_sensitive(grid_, true);
  launcher_grid_launch_selected(grid_);
  launcher_grid_move_selection(grid_, -1, 0);
  launcher_grid_launch_selected(grid_);
  EXPECT_EQ(*launched_, (std::vector<std::string>{"a", "c", "b"}));
}

TEST_F(GridTest, ANewCallbackReplacesTheOldOneEvenFromInsideIt) {
  launcher_grid_set_entries(grid_, {make_entry("a")});
  auto first = std::make_shared<std::vector<std::string>>();
  auto second = std::make_shared<std::vector<std::string>>();
  LauncherGrid* grid = grid_;
  // The first callback swaps itself out and then goes on using what it
  // captured, which must still be alive.
  launcher_grid_set_on_launch(grid_, [grid, first, second, note = std::string("first saw ")](util::EntryId id) {
    launcher_grid_set_on_launch(grid, [second](util::EntryId id) { second->push_back(id.str()); });
    first->push_back(note + id.str());
  });
  launcher_grid_launch_selected(grid_);
  launcher_grid_launch_selected(grid_);
  EXPECT_EQ(*first, (std::vector<std::string>{"first saw a"}));
  EXPECT_EQ(*second, (std::vector<std::string>{"a"}));
}

TEST_F(GridTest, AnEmptyCallbackMeansNoCallback) {
  launcher_grid_set_entries(grid_, {make_entry("a")});
  record_launches();
  launcher_grid_set_on_launch(grid_, LaunchCallback{});
  EXPECT_NO_THROW(launcher_grid_launch_selected(grid_));
  EXPECT_TRUE(launched_->empty());
  record_launches();
  launcher_grid_launch_selected(grid_);
  EXPECT_EQ(*launched_, (std::vector<std::string>{"a"}));
}

TEST_F(GridTest, DestroyingTheWindowReleasesGridAndTiles) {
  record_launches();
  launcher_grid_set_entries(grid_, {make_entry("a"), make_entry("b")});
  std::vector<GObject*> watched{G_OBJECT(grid_)};
  for (auto* tile : launcher_grid_tiles(grid_)) watched.push_back(G_OBJECT(tile));
  for (auto& object : watched) g_object_add_weak_pointer(object, reinterpret_cast<gpointer*>(&object));
  gtk_window_destroy(window_);
  window_ = nullptr;
  EXPECT_TRUE(wait_until([&] {
    for (auto* object : watched) {
      if (object != nullptr) return false;
    }
    return true;
  }));
}

// The launcher's pages cross-fade. When the grid comes back as the page
// shown while its own fade-out is still running, the stack hides it for a
// moment with the focus still on a tile, and the refill that follows
// removes that tile: neither may leave the window holding on to the grid.
TEST_F(GridTest, ComingBackDuringItsFadeOutAndRefillingLeavesNothingHeldAfterTheWindow) {
  GtkWindow* window = testsupport::gtk::fixed_size_window(width_, height_);
  GtkStack* stack = GTK_STACK(gtk_stack_new());
  gtk_stack_set_transition_type(stack, GTK_STACK_TRANSITION_TYPE_CROSSFADE);
  LauncherGrid* grid = launcher_grid_new();
  gtk_stack_add_named(stack, GTK_WIDGET(grid), "grid");
  gtk_stack_add_named(stack, gtk_label_new("elsewhere"), "other");
  gtk_window_set_child(window, GTK_WIDGET(stack));
  launcher_grid_set_entries(grid, {make_entry("a"), make_entry("b")});
  GObject* watched = G_OBJECT(grid);
  g_object_add_weak_pointer(watched, reinterpret_cast<gpointer*>(&watched));

  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(grid)); }));
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  ASSERT_TRUE(focus != nullptr && gtk_widget_is_ancestor(focus, GTK_WIDGET(grid)));
  gtk_stack_set_visible_child_name(stack, "other");
  ASSERT_TRUE(gtk_stack_get_transition_running(stack));
  gtk_stack_set_visible_child_name(stack, "grid");
  launcher_grid_set_entries(grid, {make_entry("c"), make_entry("d")});
  // The new first tile still takes the focus.
  focus = gtk_root_get_focus(GTK_ROOT(window));
  EXPECT_TRUE(focus != nullptr &&
              gtk_widget_get_ancestor(focus, GTK_TYPE_FLOW_BOX_CHILD) ==
                  GTK_WIDGET(gtk_flow_box_get_child_at_index(launcher_grid_flow_box(grid), 0)));

  // The window is not destroyed in the turn of the refill, as in the
  // launcher: a frame goes by first, which is when GTK moves a focus that
  // was on a widget taken away.
  int frames = 0;
  gtk_widget_add_tick_callback(
      GTK_WIDGET(window),
      +[](GtkWidget*, GdkFrameClock*, gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_CONTINUE;
      },
      &frames, nullptr);
  ASSERT_TRUE(wait_until([&] { return frames >= 2; }));
  gtk_window_destroy(window);
  EXPECT_TRUE(wait_until([&] { return watched == nullptr; })) << "the grid outlived its window";
}

// Pointer clicks delivered through the X server, as a child's would be.
class GridClickTest : public GridTest {
protected:
  void SetUp() override {
    width_ = 1000;
    height_ = 600;
    GridTest::SetUp();
    if (HasFatalFailure()) return;
    releases_ = std::make_shared<int>(0);
    GtkEventController* counter = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(counter, GTK_PHASE_CAPTURE);
    auto on_event = +[](GtkEventControllerLegacy*, GdkEvent* event, gpointer data) noexcept -> gboolean {
      if (gdk_event_get_event_type(event) == GDK_BUTTON_RELEASE) ++*static_cast<int*>(data);
      return FALSE;
    };
    g_signal_connect(counter, "event", G_CALLBACK(on_event), releases_.get());
    gtk_widget_add_controller(GTK_WIDGET(window_), counter);
  }

  // Clicks the middle of the tile at `index` and waits until the window has
  // handled the release, so that a click that launches nothing is over
  // before the test goes on.
  void click(int index) {
    const int before = *releases_;
    point_at(index, {"click", "1"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_until([&] { return *releases_ > before; })) << "the click never reached the window";
  }

  // Moves the pointer to the middle of the tile at `index` through the X
  // server, then runs the xdotool commands in `then` there.
  void point_at(int index, std::vector<std::string> then = {}) {
    LauncherTile* tile = launcher_grid_tiles(grid_).at(static_cast<std::size_t>(index));
    const graphene_point_t middle = GRAPHENE_POINT_INIT(gtk_widget_get_width(GTK_WIDGET(tile)) / 2.0f,
                                                        gtk_widget_get_height(GTK_WIDGET(tile)) / 2.0f);
    graphene_point_t in_window;
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(tile), GTK_WIDGET(window_), &middle, &in_window));
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window_), &dx, &dy);
    const std::string x = std::to_string(static_cast<int>(in_window.x + dx));
    const std::string y = std::to_string(static_cast<int>(in_window.y + dy));
    const unsigned long xid = testsupport::gtk::x11_window_of(window_);
    ASSERT_NE(xid, 0ul) << "the click tests need GTK's X11 backend";
    const std::string window = std::to_string(xid);
    // Raised and focused first: another test's window on the same X server
    // may cover it or have taken the keyboard focus.
    std::vector<std::string> args{"windowraise", window, "windowfocus", window, "mousemove", "--sync", "--window",
                                  window, x, y};
    args.insert(args.end(), then.begin(), then.end());
    ASSERT_TRUE(testsupport::gtk::xdotool(std::move(args)));
  }

  std::shared_ptr<int> releases_;
  testsupport::gtk::PointerLock pointer_;
};

TEST_F(GridClickTest, ClicksLaunchOnlySensitiveTiles) {
  launcher_grid_set_entries(grid_, {make_entry("a"), make_entry("b", true, {needs_gamepad()}), make_entry("c")});
  // Installed after the tiles were made: they must use it all the same.
  record_launches();
  ASSERT_TRUE(wait_until([&] { return laid_out(3) && gtk_widget_get_mapped(GTK_WIDGET(window_)); }));

  click(1);
  click(2);
  EXPECT_EQ(*launched_, (std::vector<std::string>{"c"}));

  launcher_grid_set_tiles_sensitive(grid_, false);
  click(0);
  launcher_grid_set_tiles_sensitive(grid_, true);
  click(1);
  EXPECT_EQ(*launched_, (std::vector<std::string>{"c", "b"}));

  // The click handler runs inside GTK, where a throw would end the process.
  launcher_grid_set_on_launch(grid_, LaunchCallback{});
  click(0);
  EXPECT_EQ(*launched_, (std::vector<std::string>{"c", "b"}));
}

// The tile's card in window coordinates: its border box, outside the
// padding that gtk_widget_get_width leaves out.
GtkAllocation place_in_window(GtkWidget* tile, GtkWidget* window) {
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(tile, window, &bounds)) return {};
  return {static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y), static_cast<int>(bounds.size.width),
          static_cast<int>(bounds.size.height)};
}

std::string hex(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb));
  return text;
}

// Each channel of `rgb` within `tolerance` of `expected`'s.
bool near(std::uint32_t rgb, std::uint32_t expected, int tolerance) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((rgb >> shift) & 0xff);
    const int b = static_cast<int>((expected >> shift) & 0xff);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

// What the screen shows of the tile states a child has to tell apart at a
// glance: the selected tile, a tile under the pointer and a tile that is
// switched off.
TEST_F(GridClickTest, SelectedHoveredAndInsensitiveTilesLookApart) {
  launcher_grid_set_entries(grid_, {make_entry("selected"), make_entry("hovered"),
                                    make_entry("off", true, {needs_gamepad()}), make_entry("plain")});
  ASSERT_TRUE(wait_until([&] { return laid_out(4) && gtk_widget_get_mapped(GTK_WIDGET(window_)); }));
  ASSERT_EQ(selected_index(), 0);

  const auto tiles = launcher_grid_tiles(grid_);
  GtkWidget* hovered = GTK_WIDGET(tiles.at(1));
  const auto pointed_and_active = [&] {
    return (gtk_widget_get_state_flags(hovered) & GTK_STATE_FLAG_PRELIGHT) != 0 && gtk_window_is_active(window_);
  };
  // Tiles change colour over 200 ms, so the pointer and the focus must stay
  // well past that. Another test's new window may come up over this one and
  // take them; then point again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    point_at(1);
    ASSERT_FALSE(HasFatalFailure());
    if (!wait_until(pointed_and_active, std::chrono::seconds(5))) continue;
    testsupport::gtk::run_main_loop_for(std::chrono::milliseconds(500));
    if (pointed_and_active()) break;
  }
  ASSERT_TRUE(pointed_and_active()) << "the pointer or the focus never stayed on the window";

  const testsupport::gtk::Image image = testsupport::gtk::render(GTK_WIDGET(window_));
  ASSERT_GT(image.width, 0);

  // Straight stretches of the 2 px border and of the 16 px padding inside
  // it, halfway down the card's left side.
  struct Look {
    int tile;
    std::uint32_t border;
    std::uint32_t background;
  };
  const std::vector<Look> looks{
      {0, 0xffd166, 0x1f3460},  // selected: yellow focus border
      {1, 0x4a90d9, 0x1f3460},  // under the pointer: blue border
      {3, 0x16213e, 0x16213e},  // neither: a transparent border over the card
  };
  for (const auto& look : looks) {
    SCOPED_TRACE(testing::Message() << "tile " << look.tile);
    const GtkAllocation place = place_in_window(GTK_WIDGET(tiles.at(static_cast<std::size_t>(look.tile))),
                                                GTK_WIDGET(window_));
    const int y = place.y + place.height / 2;
    EXPECT_EQ(hex(image.rgb(place.x + 1, y)), hex(look.border));
    EXPECT_EQ(hex(image.rgb(place.x + 8, y)), hex(look.background));
  }

  // The switched-off card is drawn at 40 % over the window's navy.
  const GtkAllocation off = place_in_window(GTK_WIDGET(tiles.at(2)), GTK_WIDGET(window_));
  const std::uint32_t faded = image.rgb(off.x + 8, off.y + off.height / 2);
  EXPECT_TRUE(near(faded, 0x181d34, 2)) << hex(faded);

  // The theme's own selection colour must not show anywhere around or on
  // the cards. Inside their padding are the icons, whose artwork may use
  // that blue (the generic program icon does).
  std::vector<GtkAllocation> artwork;
  for (auto* tile : tiles) {
    GtkAllocation place = place_in_window(GTK_WIDGET(tile), GTK_WIDGET(window_));
    artwork.push_back({place.x + 18, place.y + 18, place.width - 36, place.height - 36});
  }
  const auto in_artwork = [&](int x, int y) {
    for (const auto& a : artwork) {
      if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height) return true;
    }
    return false;
  };
  std::size_t theme_blue = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) theme_blue += image.rgb(x, y) == 0x3584e4 && !in_artwork(x, y);
  }
  EXPECT_EQ(theme_blue, 0u);
}

}  // namespace
