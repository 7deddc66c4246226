#pragma once

// The render task: the only code that changes what a launcher window shows
// once it is built. It sleeps on the launcher-state cell's eventfd in the
// GLib main loop (no polling, no tick) and, for each change, shows the page
// and texts of the newest state; a wall-clock alarm, set only while a text
// names a time still to come, wakes it when such a text changes. It only
// reads the state.

#include <gtk/gtk.h>

#include "grid/launcher_grid.hpp"
#include "quillarn/util/result.hpp"
#include "state/launcher_state.hpp"
#include "state/shared_state.hpp"
#include "tile/reason_text.hpp"

namespace quillarn::launcher {

// The widgets a state is drawn on. The stack is required; a missing grid or
// window only skips what uses it.
struct RenderWidgets {
  GtkStack* stack = nullptr;
  LauncherGrid* grid = nullptr;
  GtkWindow* window = nullptr;
  GtkLabel* session_label = nullptr;
  GtkLabel* error_label = nullptr;
  // The error page's way back: focused and timed while that page shows.
  GtkButton* error_back = nullptr;
  // Under the error label: the note of the reason a launch was refused for,
  // as the caption says it; hidden for a failure.
  GtkLabel* error_sentence = nullptr;
};

// Shows `state` on the widgets: switches the stack's page, sets the texts,
// and refills or disables the grid. Times in the texts are told as `clock`
// sees them.
void render_state(const LauncherState& state, const RenderWidgets& widgets,
                  const TextClock& clock = TextClock::system());

// Starts the task on the thread-default main context at default priority.
// It holds the stack, the grid and the window weakly and the labels
// strongly, renders nothing until the first publication after `reader`'s
// position, and ends at the first change after the stack is gone. An error
// only when the cell's eventfd can't be made.
//
// Between publications it keeps the texts built from a time true to the
// wall clock: it wakes when the next of them would read differently, and
// writes those texts anew, nothing else. After the error page, the grid
// that comes back chooses the tile of the entry whose launch led there.
util::Result<void> start_render_task(StateReader reader, const RenderWidgets& widgets);

}  // namespace quillarn::launcher
