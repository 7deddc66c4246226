#pragma once

// The tile's parts, for its tests and benchmarks only: the window and the
// grid see a tile through launcher_tile.hpp.

#include <gtk/gtk.h>

#include "tile/launcher_tile.hpp"

namespace quillarn::launcher {

// The tile's icon and name widgets, owned by the tile.
GtkImage* launcher_tile_image(LauncherTile* tile);
GtkLabel* launcher_tile_label(LauncherTile* tile);

}  // namespace quillarn::launcher
