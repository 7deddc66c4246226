#pragma once

// The button that stands for one launchable entry: a large icon above a
// short, wrapped name, drawn as a card by the style sheet. It remembers its
// entry so the grid can ask which entry a click or a key press means.

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "quillarn/protocol/types.hpp"
#include "tile/reason_text.hpp"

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
// reasons; the first reason, if any, becomes the tooltip, and the tile looks
// "not now" (the CSS class "not-now": a dimmed icon with a small lock).
// Times in the texts are told as `clock` sees them.
void launcher_tile_set_entry(LauncherTile* tile, protocol::EntryView entry,
                             const TextClock& clock = TextClock::system());

// Writes the texts built from the entry anew as `clock` sees them: the
// tooltip, the note and the accessible description, each only where it now
// reads differently. Nothing else of the tile changes. Whether any did.
bool launcher_tile_refresh_note(LauncherTile* tile, const TextClock& clock);

// When the tile's texts would next read differently by the clock alone (see
// reason_changes_at); nothing when they never would.
std::optional<util::Timestamp> launcher_tile_note_changes_at(LauncherTile* tile, const TextClock& clock);

// The entry's name as the tile shows it; empty before the first set_entry.
std::string launcher_tile_name(LauncherTile* tile);

// What there is to say about the entry, for the caption under the grid:
// the first reason's note, or how long it could run if started now, or
// nothing. Follows the clock as far as launcher_tile_refresh_note last
// brought it.
std::string launcher_tile_note(LauncherTile* tile);

// The identifier of the entry shown, or nothing before the first set_entry.
std::optional<util::EntryId> launcher_tile_entry_id(LauncherTile* tile);

// What a child reads about one reason why an entry can't start: the tile's
// tooltip and description, the caption under the grid, and the error page
// after the service refused it. "Requires: gamepad" for missing input
// devices, the group's label before the nested reason for a group
// restriction ("Games: Requires: gamepad"), and a sentence for a child for
// everything else, with its time as `clock` sees it ("You can start this
// tomorrow at 08:00").
std::string reason_note(const protocol::ReasonCode& reason, const TextClock& clock = TextClock::system());

}  // namespace quillarn::launcher
