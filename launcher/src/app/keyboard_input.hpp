#pragma once

// Driving the grid from the keyboard, without GTK's own focus movement.

#include <gtk/gtk.h>

#include "grid/launcher_grid.hpp"

namespace quillarn::launcher {

// Adds a key controller to `window` that sees each key before any widget
// does: the arrow keys and W/A/S/D move the grid's selection, Return, keypad
// Enter and space launch the selected tile, and every other key goes on to
// GTK as usual (Tab still moves the focus). The controller holds `grid`
// weakly and ignores keys once the grid is gone. While the error page
// shows, Return, keypad Enter, space and Escape press its `back` button
// instead, and the moves do nothing.
void setup_keyboard_input(GtkWindow* window, LauncherGrid* grid, GtkButton* back);

}  // namespace quillarn::launcher
