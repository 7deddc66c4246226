#include "grid/launcher_grid.hpp"
#include "grid/launcher_grid_private.hpp"

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <glib/gi18n.h>

#include "gobject/live_instances.hpp"
#include "gobject/refs.hpp"
#include "tile/launcher_tile.hpp"

namespace {

// The launch callback, shared by the grid and every tile's click handler so
// that replacing it reaches tiles made earlier. The callback itself sits
// behind its own pointer: a call in progress keeps the function it runs
// alive even if that function installs a new callback.
struct LaunchSlot {
  std::shared_ptr<const quillarn::launcher::LaunchCallback> callback;
};

struct GridState {
  std::shared_ptr<LaunchSlot> on_launch = std::make_shared<LaunchSlot>();
  // tiles[i] sits in the flow-box child at index i.
  std::vector<quillarn::launcher::Ref<QuillarnLauncherTile>> tiles;
};

}  // namespace

struct _QuillarnLauncherGrid {
  GtkBox parent_instance;

  GtkFlowBox* flow_box;
  // The caption under the tiles: the selected tile's name and its note.
  GtkWidget* caption;
  GtkLabel* caption_name;
  GtkLabel* caption_note;
  // GObject hands us zeroed memory, not a constructed C++ object: init
  // constructs the state here and finalize destroys it.
  alignas(GridState) unsigned char state_storage[sizeof(GridState)];
};

// Checked by the widget tests after each test.
static quillarn::launcher::LiveInstances live_grids;

G_DEFINE_FINAL_TYPE(QuillarnLauncherGrid, quillarn_launcher_grid, GTK_TYPE_BOX)

namespace {

using quillarn::launcher::launcher_tile_entry_id;
using quillarn::launcher::launcher_tile_note;
using quillarn::util::EntryId;

GridState& state_of(QuillarnLauncherGrid* self) {
  return *std::launder(reinterpret_cast<GridState*>(self->state_storage));
}

void launch(const std::shared_ptr<LaunchSlot>& slot, EntryId entry_id) {
  auto callback = slot->callback;
  if (callback) (*callback)(std::move(entry_id));
}

// The list is emptied before the tiles go, so that nothing finalising a
// tile can see a half-cleared list.
void release_tiles(GridState& state) { auto tiles = std::exchange(state.tiles, {}); }

GtkFlowBoxChild* first_selected_child(GtkFlowBox* flow_box);

void on_tile_clicked(GtkButton* button, gpointer data) noexcept {
  // A click chooses the tile as the keys and the pad do, so that the
  // caption speaks of the tile the child pointed at.
  GtkWidget* child = gtk_widget_get_parent(GTK_WIDGET(button));
  GtkWidget* flow = child != nullptr ? gtk_widget_get_parent(child) : nullptr;
  if (GTK_IS_FLOW_BOX_CHILD(child) && GTK_IS_FLOW_BOX(flow) &&
      first_selected_child(GTK_FLOW_BOX(flow)) != GTK_FLOW_BOX_CHILD(child)) {
    gtk_flow_box_select_child(GTK_FLOW_BOX(flow), GTK_FLOW_BOX_CHILD(child));
  }
  auto entry_id = launcher_tile_entry_id(QUILLARN_LAUNCHER_TILE(button));
  if (!entry_id) return;
  launch(*static_cast<std::shared_ptr<LaunchSlot>*>(data), std::move(*entry_id));
}

void free_slot_share(gpointer data, GClosure*) noexcept {
  delete static_cast<std::shared_ptr<LaunchSlot>*>(data);
}

GtkFlowBoxChild* first_selected_child(GtkFlowBox* flow_box) {
  GList* selected = gtk_flow_box_get_selected_children(flow_box);
  auto* child = selected != nullptr ? GTK_FLOW_BOX_CHILD(selected->data) : nullptr;
  g_list_free(selected);
  return child;
}

// The selection stays on the flow-box child, where move_selection and
// launch_selected look for it, and where the style sheet draws the chosen
// card from. The focus goes to the tile inside, so that a screen reader
// says each move. A tile that is switched off can't hold the focus, and its
// child takes none: the card alone shows the choice then.
void select_and_focus(GtkFlowBox* flow_box, GtkFlowBoxChild* child) {
  gtk_flow_box_select_child(flow_box, child);
  if (GtkWidget* tile = gtk_flow_box_child_get_child(child)) gtk_widget_grab_focus(tile);
}

// Takes the focus off the tiles, onto the flow box, before they are
// removed. A GTK 4.8 window that sees a widget hidden or removed with the
// focus inside keeps a reference to it and moves the focus off it at its
// next frame (GtkWindow's move_focus_widget); a second such widget before
// that frame takes the first one's place without the first reference being
// dropped. The stack hides this grid that way when it comes back as the
// page shown while its own fade-out is still running, and the refill that
// follows in the same turn removed the focused tile: the grid, and all its
// tiles with it, then outlived the window. A focus set on a shown widget
// makes the window drop what it kept, and a tile removed without the focus
// is not kept at all.
void take_focus_off_tiles(GtkFlowBox* flow_box) {
  GtkWidget* flow = GTK_WIDGET(flow_box);
  GtkRoot* root = gtk_widget_get_root(flow);
  if (root == nullptr) return;
  GtkWidget* focus = gtk_root_get_focus(root);
  if (focus == nullptr || focus == flow || !gtk_widget_is_ancestor(focus, flow)) return;
  if (!gtk_widget_grab_focus(flow)) gtk_root_set_focus(root, nullptr);
}

// An empty label is left out of what a screen reader reads: it has no
// name but its type's.
void show_caption_text(GtkLabel* label, const std::string& text) {
  gtk_label_set_text(label, text.c_str());
  gtk_accessible_update_state(GTK_ACCESSIBLE(label), GTK_ACCESSIBLE_STATE_HIDDEN, text.empty(), -1);
}

// The caption says what the selected tile is and what there is to say
// about it now; with nothing selected, the first tile is the one a move or
// a launch would start from. Empty only when there are no tiles.
void update_caption(QuillarnLauncherGrid* self) noexcept {
  GtkFlowBoxChild* child = first_selected_child(self->flow_box);
  if (child == nullptr) child = gtk_flow_box_get_child_at_index(self->flow_box, 0);
  GtkWidget* tile = child != nullptr ? gtk_flow_box_child_get_child(child) : nullptr;
  if (!QUILLARN_IS_LAUNCHER_TILE(tile)) {
    show_caption_text(self->caption_name, "");
    show_caption_text(self->caption_note, "");
    return;
  }
  auto* chosen = QUILLARN_LAUNCHER_TILE(tile);
  show_caption_text(self->caption_name, quillarn::launcher::launcher_tile_name(chosen));
  show_caption_text(self->caption_note, launcher_tile_note(chosen));
}

void on_selection_changed(GtkFlowBox*, gpointer self) noexcept {
  update_caption(static_cast<QuillarnLauncherGrid*>(self));
}

// The flow-box child that holds a tile. A screen reader would read it by its
// type name, so it is named as its tile is. It takes no focus of its own:
// Tab then goes from tile to tile, and never to a cell that would show
// GTK's thin focus ring apart from the selected card.
GtkWidget* wrapped(QuillarnLauncherTile* tile, const char* label) {
  GtkWidget* child = gtk_flow_box_child_new();
  gtk_flow_box_child_set_child(GTK_FLOW_BOX_CHILD(child), GTK_WIDGET(tile));
  gtk_widget_set_focusable(child, FALSE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
  return child;
}

// The selection follows the focus wherever GTK moves it (Tab, a click), so
// that the card that shows as chosen is the one the launch keys launch.
void on_tile_focus_changed(GtkWidget* tile, GParamSpec*, gpointer) noexcept {
  if (!gtk_widget_has_focus(tile)) return;
  GtkWidget* child = gtk_widget_get_parent(tile);
  if (!GTK_IS_FLOW_BOX_CHILD(child) || gtk_flow_box_child_is_selected(GTK_FLOW_BOX_CHILD(child))) return;
  if (GtkWidget* flow = gtk_widget_get_parent(child); GTK_IS_FLOW_BOX(flow)) {
    gtk_flow_box_select_child(GTK_FLOW_BOX(flow), GTK_FLOW_BOX_CHILD(child));
  }
}

enum class Direction { Left, Right, Up, Down };

std::optional<Direction> direction_of(std::int32_t dx, std::int32_t dy) {
  if (dy == 0 && dx == -1) return Direction::Left;
  if (dy == 0 && dx == 1) return Direction::Right;
  if (dx == 0 && dy == -1) return Direction::Up;
  if (dx == 0 && dy == 1) return Direction::Down;
  return std::nullopt;
}

bool lies_towards(Direction direction, const GtkAllocation& from, const GtkAllocation& to) {
  switch (direction) {
    case Direction::Left: return to.y == from.y && to.x < from.x;
    case Direction::Right: return to.y == from.y && to.x > from.x;
    case Direction::Up: return to.y < from.y;
    case Direction::Down: return to.y > from.y;
  }
  return false;
}

// How far a candidate is, compared lexicographically: a horizontal move only
// looks along the row; a vertical one prefers the nearest row and then the
// nearest column in it.
std::pair<long long, long long> distance(Direction direction, const GtkAllocation& from, const GtkAllocation& to) {
  const long long dx = std::llabs(static_cast<long long>(to.x) - from.x);
  const long long dy = std::llabs(static_cast<long long>(to.y) - from.y);
  if (direction == Direction::Left || direction == Direction::Right) return {dx, 0};
  return {dy, dx};
}

}  // namespace

static void quillarn_launcher_grid_dispose(GObject* object) {
  auto* self = QUILLARN_LAUNCHER_GRID(object);
  auto& state = state_of(self);
  release_tiles(state);
  // The callback usually holds on to the rest of the window; a disposed grid
  // launches nothing, so let go of it now.
  state.on_launch->callback.reset();
  g_clear_object(&self->flow_box);
  g_clear_object(&self->caption);
  g_clear_object(&self->caption_name);
  g_clear_object(&self->caption_note);
  G_OBJECT_CLASS(quillarn_launcher_grid_parent_class)->dispose(object);
}

static void quillarn_launcher_grid_finalize(GObject* object) {
  live_grids.finalized();
  state_of(QUILLARN_LAUNCHER_GRID(object)).~GridState();
  G_OBJECT_CLASS(quillarn_launcher_grid_parent_class)->finalize(object);
}

static void quillarn_launcher_grid_class_init(QuillarnLauncherGridClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = quillarn_launcher_grid_dispose;
  object_class->finalize = quillarn_launcher_grid_finalize;
  live_grids.publish(QUILLARN_TYPE_LAUNCHER_GRID);
}

static void quillarn_launcher_grid_init(QuillarnLauncherGrid* self) {
  live_grids.created();
  new (self->state_storage) GridState();

  GtkWidget* widget = GTK_WIDGET(self);
  gtk_orientable_set_orientation(GTK_ORIENTABLE(self), GTK_ORIENTATION_VERTICAL);
  gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
  gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
  gtk_widget_set_hexpand(widget, TRUE);
  gtk_widget_set_vexpand(widget, TRUE);

  self->flow_box = GTK_FLOW_BOX(g_object_ref_sink(gtk_flow_box_new()));
  GtkWidget* flow = GTK_WIDGET(self->flow_box);
  gtk_flow_box_set_homogeneous(self->flow_box, TRUE);
  gtk_flow_box_set_selection_mode(self->flow_box, GTK_SELECTION_SINGLE);
  gtk_flow_box_set_max_children_per_line(self->flow_box, 6);
  gtk_flow_box_set_min_children_per_line(self->flow_box, 2);
  gtk_flow_box_set_row_spacing(self->flow_box, 24);
  gtk_flow_box_set_column_spacing(self->flow_box, 24);
  gtk_widget_set_halign(flow, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(flow, GTK_ALIGN_CENTER);
  gtk_widget_set_hexpand(flow, TRUE);
  gtk_widget_set_vexpand(flow, TRUE);
  gtk_widget_set_focusable(flow, TRUE);
  gtk_widget_add_css_class(flow, "launcher-grid");
  // TRANSLATORS: what a screen reader calls the grid of tiles.
  gtk_accessible_update_property(GTK_ACCESSIBLE(flow), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Activities"), -1);

  GtkWidget* scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_hexpand(scrolled, TRUE);
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), flow);
  // The scroll bars are for the pointer: the grid scrolls to the selected
  // tile as the keys and the pad move it. A screen reader would read each
  // by its type name.
  for (GtkWidget* bar : {gtk_scrolled_window_get_hscrollbar(GTK_SCROLLED_WINDOW(scrolled)),
                         gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scrolled))}) {
    gtk_accessible_update_state(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  }

  gtk_box_append(GTK_BOX(self), scrolled);

  // Outside the scrolled window, so that it stays in sight however many
  // rows the tiles take.
  self->caption = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 4)));
  gtk_widget_add_css_class(self->caption, "grid-caption");
  self->caption_name = GTK_LABEL(g_object_ref_sink(gtk_label_new(nullptr)));
  self->caption_note = GTK_LABEL(g_object_ref_sink(gtk_label_new(nullptr)));
  gtk_widget_add_css_class(GTK_WIDGET(self->caption_name), "caption-name");
  gtk_widget_add_css_class(GTK_WIDGET(self->caption_note), "caption-note");
  for (GtkLabel* label : {self->caption_name, self->caption_note}) {
    gtk_label_set_wrap(label, TRUE);
    gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
    show_caption_text(label, "");
    gtk_box_append(GTK_BOX(self->caption), GTK_WIDGET(label));
  }
  gtk_box_append(GTK_BOX(self), self->caption);
  g_signal_connect_object(self->flow_box, "selected-children-changed", G_CALLBACK(on_selection_changed), self,
                          GConnectFlags{});
}

namespace quillarn::launcher {

LauncherGrid* launcher_grid_new() {
  return QUILLARN_LAUNCHER_GRID(g_object_new(QUILLARN_TYPE_LAUNCHER_GRID, nullptr));
}

void launcher_grid_set_on_launch(LauncherGrid* grid, LaunchCallback on_launch) {
  g_return_if_fail(QUILLARN_IS_LAUNCHER_GRID(grid));
  // An empty function is no callback: storing it would make the next launch
  // throw from inside a GTK signal handler.
  auto& slot = state_of(grid).on_launch->callback;
  if (on_launch) {
    slot = std::make_shared<const LaunchCallback>(std::move(on_launch));
  } else {
    slot.reset();
  }
}

void launcher_grid_set_entries(LauncherGrid* grid, std::vector<protocol::EntryView> entries,
                               const TextClock& clock) {
  g_return_if_fail(QUILLARN_IS_LAUNCHER_GRID(grid));
  auto& state = state_of(grid);
  GtkFlowBox* flow_box = grid->flow_box;

  take_focus_off_tiles(flow_box);
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(flow_box))) {
    gtk_flow_box_remove(flow_box, child);
  }
  release_tiles(state);

  for (auto& entry : entries) {
    if (!entry.enabled) continue;
    auto tile = Ref<LauncherTile>::sink(launcher_tile_new());
    const std::string label = entry.label;
    launcher_tile_set_entry(tile.get(), std::move(entry), clock);
    g_signal_connect_data(tile.get(), "clicked", G_CALLBACK(on_tile_clicked),
                          new std::shared_ptr<LaunchSlot>(state.on_launch), free_slot_share,
                          GConnectFlags{});
    g_signal_connect(tile.get(), "notify::has-focus", G_CALLBACK(on_tile_focus_changed), nullptr);
    gtk_flow_box_insert(flow_box, wrapped(tile.get(), label.c_str()), -1);
    state.tiles.push_back(std::move(tile));
  }

  if (GtkFlowBoxChild* first = gtk_flow_box_get_child_at_index(flow_box, 0)) {
    select_and_focus(flow_box, first);
  }
  // The first tile is the chosen one again, so it is the one in sight,
  // wherever the last list was scrolled to: a grid refilled while its page
  // was hidden (behind the session page) takes the focus without scrolling
  // to it, and more tiles than fit the screen would leave the chosen card
  // out of view.
  if (GtkWidget* scrolled = gtk_widget_get_first_child(GTK_WIDGET(grid)); GTK_IS_SCROLLED_WINDOW(scrolled)) {
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    gtk_adjustment_set_value(vertical, gtk_adjustment_get_lower(vertical));
  }
  // Also when the first tile was selected before the refill already, or
  // when there is none left.
  update_caption(grid);
}

void launcher_grid_refresh_notes(LauncherGrid* grid, const TextClock& clock) {
  g_return_if_fail(QUILLARN_IS_LAUNCHER_GRID(grid));
  bool changed = false;
  for (const auto& tile : state_of(grid).tiles) changed = launcher_tile_refresh_note(tile.get(), clock) || changed;
  if (changed) update_caption(grid);
}

std::optional<util::Timestamp> launcher_grid_notes_change_at(LauncherGrid* grid, const TextClock& clock) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_GRID(grid), std::nullopt);
  std::optional<util::Timestamp> first;
  for (const auto& tile : state_of(grid).tiles) {
    const auto at = launcher_tile_note_changes_at(tile.get(), clock);
    if (at && (!first || *at < *first)) first = at;
  }
  return first;
}

bool launcher_grid_select_entry(LauncherGrid* grid, const util::EntryId& entry_id) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_GRID(grid), false);
  const auto& tiles = state_of(grid).tiles;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (launcher_tile_entry_id(tiles[i].get()) != entry_id) continue;
    GtkFlowBoxChild* child = gtk_flow_box_get_child_at_index(grid->flow_box, static_cast<int>(i));
    if (child == nullptr) return false;
    select_and_focus(grid->flow_box, child);
    return true;
  }
  return false;
}

void launcher_grid_set_tiles_sensitive(LauncherGrid* grid, bool sensitive) {
  g_return_if_fail(QUILLARN_IS_LAUNCHER_GRID(grid));
  for (const auto& tile : state_of(grid).tiles) gtk_widget_set_sensitive(GTK_WIDGET(tile.get()), sensitive);
}

void launcher_grid_move_selection(LauncherGrid* grid, std::int32_t dx, std::int32_t dy) {
  g_return_if_fail(QUILLARN_IS_LAUNCHER_GRID(grid));
  const auto& tiles = state_of(grid).tiles;
  if (tiles.empty()) return;
  const auto direction = direction_of(dx, dy);
  if (!direction) return;

  GtkFlowBox* flow_box = grid->flow_box;
  GtkFlowBoxChild* current = first_selected_child(flow_box);
  if (current == nullptr) current = gtk_flow_box_get_child_at_index(flow_box, 0);
  if (current == nullptr) return;

  // Positions come from the layout GTK last made, so the moves follow what
  // the user sees whatever the number of tiles per row.
  GtkAllocation from;
  gtk_widget_get_allocation(GTK_WIDGET(current), &from);

  GtkFlowBoxChild* best = nullptr;
  std::pair<long long, long long> best_distance;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    GtkFlowBoxChild* child = gtk_flow_box_get_child_at_index(flow_box, static_cast<int>(i));
    if (child == nullptr || child == current) continue;
    GtkAllocation to;
    gtk_widget_get_allocation(GTK_WIDGET(child), &to);
    if (!lies_towards(*direction, from, to)) continue;
    const auto d = distance(*direction, from, to);
    // Strictly nearer only, so that on a tie the lower index stays.
    if (best == nullptr || d < best_distance) {
      best = child;
      best_distance = d;
    }
  }

  if (best != nullptr) select_and_focus(flow_box, best);
}

void launcher_grid_launch_selected(LauncherGrid* grid) {
  g_return_if_fail(QUILLARN_IS_LAUNCHER_GRID(grid));
  GtkFlowBoxChild* selected = first_selected_child(grid->flow_box);
  if (selected == nullptr) return;
  const int index = gtk_flow_box_child_get_index(selected);
  if (index < 0) return;

  std::optional<util::EntryId> entry_id;
  std::shared_ptr<LaunchSlot> slot;
  {
    auto& state = state_of(grid);
    if (static_cast<std::size_t>(index) >= state.tiles.size()) return;
    LauncherTile* tile = state.tiles[static_cast<std::size_t>(index)].get();
    if (!gtk_widget_is_sensitive(GTK_WIDGET(tile))) return;
    entry_id = launcher_tile_entry_id(tile);
    if (!entry_id) return;
    slot = state.on_launch;
  }
  // The callback may refill or even destroy this grid, so nothing of it is
  // touched from here on.
  launch(slot, std::move(*entry_id));
}

GtkFlowBox* launcher_grid_flow_box(LauncherGrid* grid) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_GRID(grid), nullptr);
  return grid->flow_box;
}

std::vector<LauncherTile*> launcher_grid_tiles(LauncherGrid* grid) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_GRID(grid), std::vector<LauncherTile*>());
  std::vector<LauncherTile*> tiles;
  for (const auto& tile : state_of(grid).tiles) tiles.push_back(tile.get());
  return tiles;
}

GtkWidget* launcher_grid_caption(LauncherGrid* grid) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_GRID(grid), nullptr);
  return grid->caption;
}

LauncherTile* launcher_grid_selected_tile(LauncherGrid* grid) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_GRID(grid), nullptr);
  GtkFlowBoxChild* selected = first_selected_child(grid->flow_box);
  return selected != nullptr ? QUILLARN_LAUNCHER_TILE(gtk_flow_box_child_get_child(selected)) : nullptr;
}

}  // namespace quillarn::launcher
