// What the X server draws as the pointer, kept apart from the test's other
// headers, which Xlib's macros (None, Bool) would break.

#include "x_cursor.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace quillarn::launcher::test_support {

XCursorWatch::XCursorWatch() {
  Display* display = XOpenDisplay(nullptr);
  int event_base = 0;
  int error_base = 0;
  if (display != nullptr && !XFixesQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    display = nullptr;
  }
  display_ = display;
}

XCursorWatch::~XCursorWatch() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool XCursorWatch::pointer_drawn() const {
  if (display_ == nullptr) return false;
  XFixesCursorImage* image = XFixesGetCursorImage(display_);
  if (image == nullptr) return false;
  bool drawn = false;
  for (int i = 0; i < image->width * image->height && !drawn; ++i) drawn = (image->pixels[i] >> 24) != 0;
  XFree(image);
  return drawn;
}

}  // namespace quillarn::launcher::test_support
