#pragma once

// Another process's windows on the X server, found and closed the way a
// window manager does, for tests that run the launcher as a process of its
// own:
//
//   X11Windows x11;
//   auto windows = x11.titled("Quillarn Launcher", launcher.pid());
//   x11.close(windows.at(0));   // the close button's WM_DELETE_WINDOW

#include <sys/types.h>

#include <string>
#include <vector>

// Xlib's own header is left out: its macros (None, Bool, Status) clash with
// names in the tests' other headers.
struct _XDisplay;

namespace quillarn::testsupport {

class X11Windows {
public:
  using WindowId = unsigned long;

  // Opens the display of $DISPLAY; ok() says whether that worked.
  X11Windows();
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  [[nodiscard]] bool ok() const noexcept { return display_ != nullptr; }

  // The mapped windows titled `title` whose _NET_WM_PID is `pid`.
  std::vector<WindowId> titled(const std::string& title, pid_t pid);

  // Asks the window to close with the WM_DELETE_WINDOW message, as a window
  // manager's close button does.
  void close(WindowId window);

private:
  void collect(WindowId parent, const std::string& title, pid_t pid, std::vector<WindowId>& out);

  _XDisplay* display_;
};

}  // namespace quillarn::testsupport
