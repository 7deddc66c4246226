#pragma once

// The mouse pointer keeps out of the way while a child drives the grid with
// the keys or a pad: it hides at their first press and comes back when the
// mouse itself moves.

#include <gtk/gtk.h>

namespace quillarn::launcher {

// The CSS class a window carries while its pointer is hidden, so that the
// style sheet can leave the tile under the pointer looking unchosen.
inline constexpr const char* kPointerHiddenClass = "pointer-hidden";

// Makes `window` hide the pointer over itself (the cursor named "none") at
// any key press, and show it again once the mouse moves a few pixels from
// where it rested or one of its buttons is pressed. Motion that GTK makes
// up when the layout changes under a resting pointer, and the mouse's own
// small jitter, do not count, and they reach no widget while it is hidden.
// Touch input passes untouched whatever the pointer's state. Call it after
// the window's other key controllers are added: GTK runs a widget's
// controllers newest first, and one that stops a key keeps it from those
// after it.
void setup_pointer_hiding(GtkWindow* window);

// A pad's button was pressed: the pointer hides over every window set up
// above.
void hide_pointer_for_pad() noexcept;

}  // namespace quillarn::launcher
