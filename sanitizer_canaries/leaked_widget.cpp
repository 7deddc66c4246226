// A canary: a test that keeps one of our widgets alive past its end. GSlice
// and GTK's own references hide such a widget from LeakSanitizer; the
// instance counts that testsupport's GTK fixture checks after every test
// must catch it.

#include <gtest/gtest.h>

#include "quillarn/testsupport/gtk.hpp"
#include "tile/launcher_tile.hpp"

namespace {

using quillarn::testsupport::gtk::GtkTest;

class LeakedWidgetCanary : public GtkTest {};

TEST_F(LeakedWidgetCanary, KeepsATileAlive) {
  GtkWidget* tile = GTK_WIDGET(quillarn::launcher::launcher_tile_new());
  g_object_ref_sink(tile);
  EXPECT_TRUE(QUILLARN_IS_LAUNCHER_TILE(tile));
  // No unref: the tile outlives the test.
}

}  // namespace
