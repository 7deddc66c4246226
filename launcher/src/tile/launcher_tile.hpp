#pragma once

// The button that stands for one launchable entry: a large icon above a
// short, wrapped name, drawn as a card by the style sheet. It remembers its
// entry so the grid can ask which entry a click or a key press means.

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "quillarn/protocol/types.hpp"

G_BEGIN_DECLS
#define QUILLARN_TYPE_LAUNCHER_TILE (quillarn_launcher_tile_get_type())
G_DECLARE_FINAL_TYPE(QuillarnLauncherTile, quillarn_launcher_tile, QUILLARN, LAUNCHER_TILE, GtkButton)
G_END_DECLS

namespace quillarn::launcher {

using LauncherTile = QuillarnLauncherTile;

// A new tile (a floating reference) with the generic program icon, an empty
// label, no tooltip and no entry.
LauncherTile* launcher_tile_new();

// Shows `entry` and keeps it: the label, the icon (a file named by icon_ref,
// with a leading "~/" taken from the home directory; else a theme icon of
// that name; else the fallback for the entry's kind), and the sensitivity
// and tooltip. The tile is sensitive only for an enabled entry without
// reasons; the first reason, if any, becomes the tooltip.
void launcher_tile_set_entry(LauncherTile* tile, protocol::EntryView entry);

// The identifier of the entry shown, or nothing before the first set_entry.
std::optional<util::EntryId> launcher_tile_entry_id(LauncherTile* tile);

// The tooltip that explains why an entry can't start: "Requires: gamepad"
// for missing input devices, the group's label before the nested reason for
// a group restriction ("Games: Requires: gamepad"), and the reason's debug
// form for everything else.
std::string reason_tooltip(const protocol::ReasonCode& reason);

}  // namespace quillarn::launcher
