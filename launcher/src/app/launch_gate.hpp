#pragma once

// Whether a press may launch: only one that begins while the grid is the
// page on screen. The keyboard and the pads each tell a fresh press from a
// held one in their own way; both ask this for the page.

#include <gtk/gtk.h>

#include "grid/launcher_grid.hpp"

namespace quillarn::launcher {

// Whether `grid` is on screen as its window's page: mapped, and the page
// its stack shows (during a cross-fade, the page coming in). A grid
// outside any stack only has to be mapped. Whether its selected tile takes
// a launch is the grid's own question (launcher_grid_launch_selected).
inline bool grid_on_screen(LauncherGrid* grid) {
  GtkWidget* widget = GTK_WIDGET(grid);
  if (!gtk_widget_get_mapped(widget)) return false;
  GtkWidget* stack = gtk_widget_get_ancestor(widget, GTK_TYPE_STACK);
  return stack == nullptr || gtk_stack_get_visible_child(GTK_STACK(stack)) == widget;
}

}  // namespace quillarn::launcher
