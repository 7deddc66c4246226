#pragma once

// The grid's parts, for its tests and benchmarks only: the window sees the
// grid through launcher_grid.hpp.

#include <vector>

#include <gtk/gtk.h>

#include "grid/launcher_grid.hpp"
#include "tile/launcher_tile.hpp"

namespace quillarn::launcher {

// The flow box that holds the tiles, owned by the grid.
GtkFlowBox* launcher_grid_flow_box(LauncherGrid* grid);

// The current tiles in flow-box order, owned by the grid.
std::vector<LauncherTile*> launcher_grid_tiles(LauncherGrid* grid);

// The caption under the tiles (the selected tile's name, then its note).
GtkWidget* launcher_grid_caption(LauncherGrid* grid);

// The tile in the selected flow-box child, or null when none is selected.
LauncherTile* launcher_grid_selected_tile(LauncherGrid* grid);

}  // namespace quillarn::launcher
