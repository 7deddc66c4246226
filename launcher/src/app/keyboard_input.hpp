#pragma once

// Driving the grid from the keyboard, without GTK's own focus movement.

#include <gtk/gtk.h>

#include "grid/launcher_grid.hpp"

namespace quillarn::launcher {

// Adds a key controller to `window` that sees each key before any widget
// does: the arrow keys and W/A/S/D move the grid's selection, each repeat
// of a held key included, and Return, keypad Enter and space launch the
// selected tile, but only on a fresh press that begins while the grid is
// the page on screen: a key's repeats, and a key held down since another
// page or since before the window had the keyboard, launch nothing. Every
// other key goes on to GTK as usual (Tab still moves the focus). The
// controller holds `grid` weakly and ignores keys once the grid is gone.
// While the window's way back from the error page is enabled, a fresh
// Return, keypad Enter, space or Escape activates it instead, and the moves
// do nothing.
void setup_keyboard_input(GtkWindow* window, LauncherGrid* grid);

}  // namespace quillarn::launcher
