#pragma once

// The way back from the error page. A denial or a failed launch brings no
// new state from the service by itself, so without this a child would stay
// on that page until someone restarted the launcher. The page's "OK" button
// goes back; the keyboard, the pads and a timeout press it too.

#include <chrono>

#include <gtk/gtk.h>

namespace quillarn::launcher {

// How long the error page stays before it goes back by itself.
inline constexpr std::chrono::seconds kErrorPageTimeout{10};

// The page's large "OK" button, in the user's language.
GtkWidget* error_back_button_new();

// Whether the stack that holds `back` shows the page it sits on.
bool error_page_shown(GtkButton* back);

// The error page was just shown: the button takes the focus, and presses
// itself after kErrorPageTimeout unless the page is gone by then. Showing
// it again starts the wait anew.
void error_page_arm(GtkButton* back);

// Another page was shown: the wait ends without a press.
void error_page_disarm(GtkButton* back);

}  // namespace quillarn::launcher
