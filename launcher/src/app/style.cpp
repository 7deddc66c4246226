#include "app/style.hpp"

#include <gtk/gtk.h>

namespace quillarn::launcher {

// The hover, focus and pressed rules share one specificity, so their order
// decides how a tile in several of those states looks: focus beats hover,
// and pressing changes only the background.
//
// The rules after the design's are there because the grid keeps its
// selection on the flow box's child wrapper. Without the first, the theme
// paints its own blue selection square around the selected card, which then
// looks less chosen than a tile under the pointer. The other two draw the
// selected card from that selection rather than from the tile's focus:
// GTK drops :focus whenever the window is not the active one, as on Wayland
// when the seat's last keyboard goes, in a kiosk driven by a pad, and the
// child would no longer see which tile the pad moves. The last keeps the
// theme's focus ring, which Tab brings, off the tiles: over the card's
// border it would turn the chosen card's yellow grey.
//
// A tile that can't start now stays pressable (the error page says why),
// so it is told apart by a dimmed icon and a lock, not by the faded look of
// an insensitive tile. The caption, the error page's sentence (the
// caption's, for the tile that was refused) and its button are read from a
// distance, hence their size.
//
// While keys or a pad drive the grid, the window hides the pointer and
// carries "pointer-hidden": the tile that happens to lie under the hidden
// pointer then looks like any other, and only the selected one chosen.
// GTK keeps such a tile :hover, so the last rules undo the hover look and
// give the chosen and pressed looks back to the tiles that have them.
const std::string_view kStyleSheet = R"css(
window {
    background-color: #1a1a2e;
}

.launcher-grid {
    padding: 48px;
}

.launcher-tile {
    background: #16213e;
    background-color: #16213e;
    border-radius: 16px;
    padding: 16px;
    min-width: 140px;
    min-height: 140px;
    border: 2px solid transparent;
    transition: all 200ms ease;
    color: #e0e0e0;
    box-shadow: none;
}

.launcher-tile:hover {
    background: #1f3460;
    background-color: #1f3460;
    border-color: #4a90d9;
}

.launcher-tile:focus, .launcher-tile:focus-visible {
    background: #1f3460;
    background-color: #1f3460;
    border-color: #ffd166;
}

.launcher-tile:active {
    background: #0f3460;
    background-color: #0f3460;
}

.launcher-tile:disabled {
    opacity: 0.4;
}

.tile-label {
    color: #e0e0e0;
    font-size: 14px;
    font-weight: 500;
}

.launcher-tile image {
    -gtk-icon-style: regular;
    color: #e0e0e0;
}

.status-label {
    color: #888888;
    font-size: 18px;
}

.error-label {
    color: #ff6b6b;
    font-size: 16px;
}

.launching-spinner {
    min-width: 64px;
    min-height: 64px;
}

.session-active-box {
    padding: 48px;
}

.session-label {
    color: #ffffff;
    font-size: 24px;
    font-weight: 600;
}

.session-sublabel {
    color: #888888;
    font-size: 16px;
}

.launcher-grid > flowboxchild:selected {
    background: none;
}

.launcher-grid > flowboxchild:selected > .launcher-tile {
    background: #1f3460;
    background-color: #1f3460;
    border-color: #ffd166;
}

.launcher-grid > flowboxchild:selected > .launcher-tile:active {
    background: #0f3460;
    background-color: #0f3460;
}

.launcher-grid > flowboxchild > .launcher-tile {
    outline-style: none;
}

.launcher-tile.not-now image {
    opacity: 0.45;
}

.launcher-tile.not-now image.not-now-mark {
    opacity: 1;
    color: #ffd166;
}

.grid-caption {
    padding: 8px 48px 40px 48px;
}

.caption-name {
    color: #ffffff;
    font-size: 32px;
    font-weight: 700;
}

.caption-note {
    color: #ffd166;
    font-size: 26px;
}

.error-sentence {
    color: #ffd166;
    font-size: 26px;
}

.error-back {
    font-size: 28px;
    font-weight: 600;
    min-width: 200px;
    min-height: 72px;
}

window.pointer-hidden .launcher-tile:hover {
    background: #16213e;
    background-color: #16213e;
    border-color: transparent;
}

window.pointer-hidden .launcher-tile:hover:focus, window.pointer-hidden .launcher-tile:hover:focus-visible, window.pointer-hidden .launcher-grid > flowboxchild:selected > .launcher-tile:hover {
    background: #1f3460;
    background-color: #1f3460;
    border-color: #ffd166;
}

window.pointer-hidden .launcher-tile:hover:active, window.pointer-hidden .launcher-grid > flowboxchild:selected > .launcher-tile:hover:active {
    background: #0f3460;
    background-color: #0f3460;
}
)css";

void install_style_sheet(GdkDisplay* display) {
  g_return_if_fail(GDK_IS_DISPLAY(display));
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kStyleSheet.data(), static_cast<gssize>(kStyleSheet.size()));
  // The display keeps its own reference for as long as it lives.
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace quillarn::launcher
