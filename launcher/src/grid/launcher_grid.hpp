#pragma once

// The launcher's main page: a scrolling, centred grid of tiles, one per
// enabled entry, above a caption that names the selected tile and says why
// it can't start now or how long it could run. Keyboard and gamepad navigation move its single selection
// by the tiles' on-screen positions and launch the selected entry; a click
// on a tile launches that tile's entry.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "quillarn/protocol/types.hpp"
#include "tile/reason_text.hpp"

G_BEGIN_DECLS
#define QUILLARN_TYPE_LAUNCHER_GRID (quillarn_launcher_grid_get_type())
G_DECLARE_FINAL_TYPE(QuillarnLauncherGrid, quillarn_launcher_grid, QUILLARN, LAUNCHER_GRID, GtkBox)
G_END_DECLS

namespace quillarn::launcher {

using LauncherGrid = QuillarnLauncherGrid;

// Called on the GTK main thread with the entry to launch. It must not throw.
using LaunchCallback = std::function<void(util::EntryId)>;

// A new grid (a floating reference) with no tiles and no launch callback.
LauncherGrid* launcher_grid_new();

// Replaces the launch callback. Tiles made earlier use the new one from now
// on; installing one from inside the running callback is allowed. An empty
// function removes the callback, so that launches do nothing.
void launcher_grid_set_on_launch(LauncherGrid* grid, LaunchCallback on_launch);

// Rebuilds every tile from `entries`, leaving out disabled entries, then
// selects and focuses the first tile. The previous selection is not kept.
// Times in the tiles' texts are told as `clock` sees them.
void launcher_grid_set_entries(LauncherGrid* grid, std::vector<protocol::EntryView> entries,
                               const TextClock& clock = TextClock::system());

// Writes the texts built from a time anew as `clock` sees them: each tile's
// tooltip, note and description, and the caption. The tiles, the selection
// and the focus stay as they are.
void launcher_grid_refresh_notes(LauncherGrid* grid, const TextClock& clock);

// When any of those texts would next read differently by the clock alone;
// nothing when none would.
std::optional<util::Timestamp> launcher_grid_notes_change_at(LauncherGrid* grid, const TextClock& clock);

// Selects and focuses the tile of `entry_id`, as a move would. False, and
// nothing changes, when the grid has no tile for it.
bool launcher_grid_select_entry(LauncherGrid* grid, const util::EntryId& entry_id);

// Switches every tile on or off, overriding what each tile chose for its
// own entry.
void launcher_grid_set_tiles_sensitive(LauncherGrid* grid, bool sensitive);

// Moves the selection one step left (dx -1), right (dx +1), up (dy -1) or
// down (dy +1) to the nearest tile on screen in that direction; nothing
// happens at an edge, and any other pair of steps is ignored. With nothing
// selected the move starts from the first tile.
void launcher_grid_move_selection(LauncherGrid* grid, std::int32_t dx, std::int32_t dy);

// Launches the selected tile's entry when that tile is sensitive.
void launcher_grid_launch_selected(LauncherGrid* grid);

}  // namespace quillarn::launcher
