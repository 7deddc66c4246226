/*
 * Finds viewable X11 windows by title and _NET_WM_PID by walking the whole window tree from the
 * root. It asks a window to close by sending it a WM_PROTOCOLS client message with
 * WM_DELETE_WINDOW.
 */
#include "quillarn/testsupport/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>

namespace quillarn::testsupport {
namespace {

// Asks for one CARDINAL item. Xlib returns format-32 properties as an array of long, hence the
// cast. The result is nullopt when the property is missing or has another type.
std::optional<long> pid_of(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::optional<long> pid;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && count == 1) {
    pid = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) XFree(data);
  return pid;
}

std::string title_of(Display* display, Window window) {
  char* name = nullptr;
  std::string out;
  // XFetchName reads WM_NAME; a window without one gives an empty title.
  if (XFetchName(display, window, &name) && name != nullptr) out = name;
  if (name != nullptr) XFree(name);
  return out;
}

}  // namespace

X11Windows::X11Windows() : display_(XOpenDisplay(nullptr)) {
  // A window may go between finding it and asking for its properties, and
  // Xlib's default handler ends the process on the error that follows. The
  // calls that fail simply find nothing.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

X11Windows::~X11Windows() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// A window matches only when it is viewable and both its title and pid are equal to those asked
// for. Results come in depth-first order from the root.
std::vector<X11Windows::WindowId> X11Windows::titled(const std::string& title, pid_t pid) {
  std::vector<WindowId> out;
  collect(DefaultRootWindow(display_), title, pid, out);
  return out;
}

void X11Windows::close(WindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  // CurrentTime stands for the timestamp the protocol message carries.
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

// Descends into every child, matched or not, so windows nested below other windows are found too.
// A window whose tree cannot be queried is skipped.
void X11Windows::collect(WindowId parent, const std::string& title, pid_t pid, std::vector<WindowId>& out) {
  Window root, up;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
        pid_of(display_, children[i]) == pid && title_of(display_, children[i]) == title) {
      out.push_back(children[i]);
    }
    collect(children[i], title, pid, out);
  }
  // XQueryTree allocates the child list; it is freed after the recursion, which still reads it.
  if (children != nullptr) XFree(children);
}

}  // namespace quillarn::testsupport
