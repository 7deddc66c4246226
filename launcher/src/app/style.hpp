#pragma once

// The launcher's whole look: a dark navy window and tiles drawn as rounded
// cards. The window loads this text once, into a provider on the default
// display at application priority, so that it overrides the GTK theme.

#include <string_view>

#include <gdk/gdk.h>

namespace quillarn::launcher {

// Plain CSS with no comments, imports or media queries; it begins and ends
// with a line break. The launcher's fifteen rules come first, then one that
// keeps the theme's selection colour off the grid.
extern const std::string_view kStyleSheet;

// Loads kStyleSheet into a new provider and adds it for `display` at
// application priority, above the theme. Once per display: each call adds
// another provider.
void install_style_sheet(GdkDisplay* display);

}  // namespace quillarn::launcher
