#pragma once

// Fixtures for tests that need real GTK widgets on a real display (Xvfb in
// the test scripts). Kept in a library of its own so that the socket and
// process fixtures never pull in GTK.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "quillarn/testsupport/pointer_lock.hpp"

namespace quillarn::testsupport::gtk {

// Opens the display once per process and makes GLib criticals fatal, so a
// failed g_return_if_fail check in our widgets stops the test instead of
// scrolling past. The GL stack is switched off (GDK_DEBUG=gl-disable)
// unless the caller already chose GDK_DEBUG: the Mesa libraries GDK would
// open leak at exit, and drawing through GL is not what these tests test.
// From then on, every test fails that ends with an instance of one of our
// GObject types (named Quillarn...) still alive once its fixture is gone,
// by the count each of those types keeps of its instances.
// Returns false when there is no display.
bool init();

// Iterates the default main context until `condition` holds or `timeout`
// has passed; returns the last answer. Widgets lay out, draw and deliver
// input only while the main loop runs, so this is how a test waits for them.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs every main-loop event that is ready now, without waiting.
void drain_main_loop();

// Keeps the main loop running for `duration`, so that animations driven by
// the frame clock (CSS transitions) play to their end.
void run_main_loop_for(std::chrono::milliseconds duration);

// A new undecorated top-level window of exactly `width` x `height` pixels,
// already presented. A size request, unlike a default size, is not cut down
// to fit a smaller screen. Destroy it with gtk_window_destroy.
GtkWindow* fixed_size_window(int width, int height);

// What a widget looks like on screen, one 0xAARRGGBB word per pixel, row
// by row from the top left.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  // The colour at (x, y) as 0xRRGGBB; the widgets tested draw opaque windows.
  [[nodiscard]] std::uint32_t rgb(int x, int y) const {
    return pixels.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) &
           0xffffffu;
  }
};

// Draws `widget` as it looks now, through its window's own renderer, in the
// widget's coordinates. Empty for a widget that has no size yet.
Image render(GtkWidget* widget);

// A non-unique GtkApplication with `id`, registered on the session bus, for
// the test process's windows to belong to. Made once per id for the whole
// process: GApplication exports itself on the bus once and stays exported
// as long as the process runs.
GtkApplication* registered_application(const char* id);

// The X window behind `window`, or 0 when GTK does not draw it on X11.
unsigned long x11_window_of(GtkWindow* window);

// Runs xdotool with `args` (for example {"key", "Return"}) on the display
// the tests run on, and waits for it to end; fails when it can't run or
// ends badly.
::testing::AssertionResult xdotool(std::vector<std::string> args);

// The first widget at or below `root`, in tree order, for which `match`
// holds; nullptr when there is none.
GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);

// The texts of the labels at or below `root`, in tree order, leaving out
// whatever is below a widget for which `skip` holds.
std::vector<std::string> label_texts(GtkWidget* root, const std::function<bool(GtkWidget*)>& skip = {});

using testsupport::PointerLock;

// Base fixture: a display is there, criticals are fatal, and whatever the
// test left queued on the main loop runs before the next test starts.
class GtkTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace quillarn::testsupport::gtk
