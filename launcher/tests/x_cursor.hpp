#pragma once

// The pointer as the X server draws it, read with XFixes.

struct _XDisplay;

namespace quillarn::launcher::test_support {

class XCursorWatch {
public:
  // Opens the display of $DISPLAY; ok() says whether it has XFixes.
  XCursorWatch();
  ~XCursorWatch();
  XCursorWatch(const XCursorWatch&) = delete;
  XCursorWatch& operator=(const XCursorWatch&) = delete;

  [[nodiscard]] bool ok() const noexcept { return display_ != nullptr; }

  // Whether any pixel of the pointer's image is drawn now (not wholly
  // transparent).
  [[nodiscard]] bool pointer_drawn() const;

private:
  _XDisplay* display_ = nullptr;
};

}  // namespace quillarn::launcher::test_support
