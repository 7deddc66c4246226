#pragma once

// The error page and its way back. A denial or a failed launch brings no
// new state from the service by itself, so without a way back a child
// would stay on that page until someone restarted the launcher. The way
// back is one action, "error-back", that the window adds to its "win"
// actions: the page's "OK" button, the keyboard, the pads and the page's
// own timeout all activate it, and it is enabled only while the page
// shows, so nothing else needs to know which page that is.

#include <chrono>

#include <gtk/gtk.h>

G_BEGIN_DECLS
#define QUILLARN_TYPE_ERROR_PAGE (quillarn_error_page_get_type())
G_DECLARE_FINAL_TYPE(QuillarnErrorPage, quillarn_error_page, QUILLARN, ERROR_PAGE, GtkBox)
G_END_DECLS

namespace quillarn::launcher {

using ErrorPage = QuillarnErrorPage;

// How long the error page stays before it goes back by itself.
inline constexpr std::chrono::seconds kErrorPageTimeout{10};

// The name of the way back among the window's actions, and as a widget
// activates it.
inline constexpr const char* kErrorBackAction = "error-back";
inline constexpr const char* kErrorBackDetailedAction = "win.error-back";

// A new, empty error page (a floating reference): a vertical box, centred,
// that the window fills. It owns the way back's action, disabled until the
// page is armed; the window adds it to its actions (error_page_back_action).
ErrorPage* error_page_new();

// The page's way back, owned by the page.
GAction* error_page_back_action(ErrorPage* page);

// How long the page waits before it goes back by itself; kErrorPageTimeout
// unless changed. A wait that runs starts anew with the new length.
void error_page_set_timeout(ErrorPage* page, std::chrono::milliseconds timeout);

// The page's large "OK" button, in the user's language, wired to the way
// back.
GtkWidget* error_back_button_new();

// The error page that holds `back` was just shown: the way back is
// enabled, the button takes the focus, and the page goes back by itself
// after its timeout unless it is disarmed first. Arming it again starts
// the wait anew.
void error_page_arm(GtkButton* back);

// Another page was shown: the way back is disabled and the wait ends.
void error_page_disarm(GtkButton* back);

// Whether the window that holds `widget` has its way back from the error
// page enabled: whether that page shows.
bool error_back_enabled(GtkWidget* widget);

// Activates the way back of the window that holds `widget`; false, and
// nothing done, when it is not enabled.
bool activate_error_back(GtkWidget* widget);

}  // namespace quillarn::launcher
