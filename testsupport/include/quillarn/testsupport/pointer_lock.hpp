#pragma once

// Held by a test while it drives the X server's one pointer (xdotool moves
// and clicks), and by a test while a window of its own covers the screen.
// CTest runs test processes side by side on one Xvfb: two of them moving
// the same pointer would click and hover in each other's windows, and a
// full-screen window mapped between a test's move and its click would take
// the click. A lock file per display, taken with flock, so that it is let go
// even when a test process dies.

namespace quillarn::testsupport {

class PointerLock {
public:
  PointerLock();
  ~PointerLock();
  PointerLock(const PointerLock&) = delete;
  PointerLock& operator=(const PointerLock&) = delete;

private:
  int fd_ = -1;
};

}  // namespace quillarn::testsupport
