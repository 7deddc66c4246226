#include "tile/launcher_tile.hpp"
#include "tile/launcher_tile_private.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gi18n.h>

#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "gobject/live_instances.hpp"

namespace {

struct TileState {
  std::optional<quillarn::protocol::EntryView> entry;
  std::string note;
};

}  // namespace

struct _QuillarnLauncherTile {
  GtkButton parent_instance;

  GtkImage* image;
  GtkLabel* label;
  // The lock over the icon of a tile that can't start now; made for the
  // first such entry only, since most tiles never need one.
  GtkImage* not_now_mark;
  // GObject hands us zeroed memory, not a constructed C++ object: init
  // constructs the state here and finalize destroys it.
  alignas(TileState) unsigned char state_storage[sizeof(TileState)];
};

// Checked by the widget tests after each test.
static quillarn::launcher::LiveInstances live_tiles;

G_DEFINE_FINAL_TYPE(QuillarnLauncherTile, quillarn_launcher_tile, GTK_TYPE_BUTTON)

namespace {

using quillarn::protocol::EntryKindTag;
using quillarn::protocol::EntryView;
using quillarn::protocol::ReasonCode;

TileState& state_of(QuillarnLauncherTile* self) {
  return *std::launder(reinterpret_cast<TileState*>(self->state_storage));
}

// $HOME as the user set it, or the password database's entry when it is
// unset or empty. Kept as raw bytes: a home directory whose name is not valid
// UTF-8 still holds the user's icons.
std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);

  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd record{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

// Only "~/..." is expanded, and only its first "~": "~" alone and "~name"
// are left for the file and theme lookups to try as they are.
std::string expand_home(const std::string& icon_ref) {
  if (icon_ref.size() >= 2 && icon_ref.starts_with("~/")) {
    if (auto home = home_directory()) return *home + icon_ref.substr(1);
  }
  return icon_ref;
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The theme icon for an entry that names no usable icon of its own.
std::string_view fallback_icon_name(EntryKindTag kind) {
  switch (kind) {
    case EntryKindTag::Process:
    case EntryKindTag::Snap:
    case EntryKindTag::Steam:
    case EntryKindTag::Flatpak:
      return "application-x-executable";
    case EntryKindTag::Vm:
      return "computer";
    case EntryKindTag::Media:
      return "video-x-generic";
    case EntryKindTag::Custom:
      return "applications-other";
  }
  return "application-x-executable";
}

void show_icon(QuillarnLauncherTile* self, const EntryView& entry) {
  const std::string fallback(fallback_icon_name(entry.kind_tag));
  if (!entry.icon_ref) {
    gtk_image_set_from_icon_name(self->image, fallback.c_str());
    return;
  }

  const std::string& icon_ref = *entry.icon_ref;
  // A NUL byte would cut the text short on its way to the C calls, so a
  // different file or icon than the one named could be shown.
  if (icon_ref.find('\0') != std::string::npos) {
    gtk_image_set_from_icon_name(self->image, fallback.c_str());
    return;
  }

  const std::string path = expand_home(icon_ref);
  if (is_regular_file(path)) {
    gtk_image_set_from_file(self->image, path.c_str());
    return;
  }

  // The theme is asked for the text as the service sent it: "~/x" is a path,
  // never an icon name, so there is nothing to expand here.
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(self)));
  const char* name = gtk_icon_theme_has_icon(theme, icon_ref.c_str()) ? icon_ref.c_str() : fallback.c_str();
  gtk_image_set_from_icon_name(self->image, name);
}

// Sets the tooltip only when it changes. Each call, even one that clears a
// tooltip the tile never had, makes GTK ask the X server where the pointer
// is, and every refill makes all tiles anew: most of them have none.
void show_tooltip(QuillarnLauncherTile* self, const std::optional<std::string>& text) {
  const char* current = gtk_widget_get_tooltip_text(GTK_WIDGET(self));
  if (!text) {
    if (current != nullptr) gtk_widget_set_tooltip_text(GTK_WIDGET(self), nullptr);
    return;
  }
  if (current == nullptr || *text != current) gtk_widget_set_tooltip_text(GTK_WIDGET(self), text->c_str());
}

const char* device_name(quillarn::protocol::InputDeviceType device) {
  using quillarn::protocol::InputDeviceType;
  switch (device) {
    case InputDeviceType::Mouse: return C_("input device", "mouse");
    case InputDeviceType::Touch: return C_("input device", "touch");
    case InputDeviceType::Keyboard: return C_("input device", "keyboard");
    case InputDeviceType::Gamepad: return C_("input device", "gamepad");
  }
  return "";
}

std::string leaf_tooltip(const ReasonCode& reason, const quillarn::launcher::TextClock& clock) {
  namespace r = quillarn::protocol::reason;
  if (const auto* missing = reason.get_if<r::RequiredInputUnavailable>()) {
    if (missing->devices.empty()) return _("Requires an input device");
    std::string devices;
    for (std::size_t i = 0; i < missing->devices.size(); ++i) {
      // TRANSLATORS: put between the items of a list: the reasons why an
      // activity can't start, or the devices it needs.
      if (i > 0) devices += C_("list separator", ", ");
      devices += device_name(missing->devices[i]);
    }
    // TRANSLATORS: a tile's tooltip; %s is the list of devices it needs.
    g_autofree char* text = g_strdup_printf(_("Requires: %s"), devices.c_str());
    return text;
  }
  return quillarn::launcher::reason_sentence(reason, clock);
}

// The icon goes into an overlay with the mark in its corner the first time
// the tile has to look "not now"; the style sheet dims the icon and draws
// the mark.
void show_not_now(QuillarnLauncherTile* self, bool not_now) {
  GtkWidget* tile = GTK_WIDGET(self);
  if (not_now && self->not_now_mark == nullptr) {
    GtkWidget* image = GTK_WIDGET(self->image);
    GtkWidget* box = gtk_widget_get_parent(image);
    // The icon and its mark are pictures of what the name and the
    // description say; the overlay would be read by its type name.
    GtkWidget* overlay =
        GTK_WIDGET(g_object_new(GTK_TYPE_OVERLAY, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
    gtk_box_remove(GTK_BOX(box), image);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), image);
    gtk_box_prepend(GTK_BOX(box), overlay);
    self->not_now_mark = GTK_IMAGE(g_object_ref_sink(
        g_object_new(GTK_TYPE_IMAGE, "icon-name", "changes-prevent-symbolic", "accessible-role",
                     GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr)));
    gtk_image_set_pixel_size(self->not_now_mark, 32);
    gtk_widget_add_css_class(GTK_WIDGET(self->not_now_mark), "not-now-mark");
    gtk_widget_set_halign(GTK_WIDGET(self->not_now_mark), GTK_ALIGN_END);
    gtk_widget_set_valign(GTK_WIDGET(self->not_now_mark), GTK_ALIGN_END);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(self->not_now_mark));
  }
  if (self->not_now_mark != nullptr) gtk_widget_set_visible(GTK_WIDGET(self->not_now_mark), not_now);
  if (not_now) {
    gtk_widget_add_css_class(tile, "not-now");
  } else {
    gtk_widget_remove_css_class(tile, "not-now");
  }
}

// The texts built from the stored entry: its first reason's note, which is
// the tooltip too, or else how long it could run. A refresh writes nothing
// when the note reads as before: each tooltip change makes GTK ask the X
// server where the pointer is.
bool show_note(QuillarnLauncherTile* self, const quillarn::launcher::TextClock& clock, bool fresh) {
  auto& state = state_of(self);
  if (!state.entry) return false;
  const EntryView& entry = *state.entry;
  auto why_not =
      entry.reasons.empty() ? std::nullopt : std::optional(quillarn::launcher::reason_note(entry.reasons.front(), clock));
  std::string note;
  if (why_not) {
    note = *why_not;
  } else if (entry.max_run_if_started_now) {
    note = quillarn::launcher::max_run_text(*entry.max_run_if_started_now);
  }
  if (!fresh && note == state.note) return false;
  show_tooltip(self, why_not);
  state.note = std::move(note);
  // What the caption says of the tile is what a screen reader says after
  // its name. GTK makes a tooltip the description too, so this comes after
  // the tooltip: it also says how long an entry could run, which the
  // tooltip doesn't.
  if (state.note.empty()) {
    gtk_accessible_reset_property(GTK_ACCESSIBLE(self), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
  } else {
    gtk_accessible_update_property(GTK_ACCESSIBLE(self), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, state.note.c_str(), -1);
  }
  return true;
}

}  // namespace

static void quillarn_launcher_tile_dispose(GObject* object) {
  auto* self = QUILLARN_LAUNCHER_TILE(object);
  g_clear_object(&self->image);
  g_clear_object(&self->label);
  g_clear_object(&self->not_now_mark);
  G_OBJECT_CLASS(quillarn_launcher_tile_parent_class)->dispose(object);
}

static void quillarn_launcher_tile_finalize(GObject* object) {
  live_tiles.finalized();
  state_of(QUILLARN_LAUNCHER_TILE(object)).~TileState();
  G_OBJECT_CLASS(quillarn_launcher_tile_parent_class)->finalize(object);
}

static void quillarn_launcher_tile_class_init(QuillarnLauncherTileClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = quillarn_launcher_tile_dispose;
  object_class->finalize = quillarn_launcher_tile_finalize;
  live_tiles.publish(QUILLARN_TYPE_LAUNCHER_TILE);
}

static void quillarn_launcher_tile_init(QuillarnLauncherTile* self) {
  live_tiles.created();
  new (self->state_storage) TileState();

  // The icon is a picture of what the name says: a screen reader that read
  // it too would only add a word without meaning.
  self->image = GTK_IMAGE(
      g_object_ref_sink(g_object_new(GTK_TYPE_IMAGE, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr)));
  gtk_image_set_pixel_size(self->image, 96);
  gtk_image_set_from_icon_name(self->image, "application-x-executable");

  self->label = GTK_LABEL(g_object_ref_sink(gtk_label_new(nullptr)));
  gtk_label_set_wrap(self->label, TRUE);
  // Words break only between each other, except a word too long for the
  // card: it breaks inside itself, since one wide label would widen every
  // tile of the homogeneous grid.
  gtk_label_set_wrap_mode(self->label, PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(self->label, GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(self->label, 12);
  gtk_widget_add_css_class(GTK_WIDGET(self->label), "tile-label");

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(self->image));
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(self->label));

  gtk_button_set_child(GTK_BUTTON(self), box);
  // "flat" drops the theme's own button frame so that the card is all the
  // style sheet's.
  gtk_widget_add_css_class(GTK_WIDGET(self), "launcher-tile");
  gtk_widget_add_css_class(GTK_WIDGET(self), "flat");
  gtk_widget_set_size_request(GTK_WIDGET(self), 160, 160);
}

namespace quillarn::launcher {

LauncherTile* launcher_tile_new() {
  return QUILLARN_LAUNCHER_TILE(g_object_new(QUILLARN_TYPE_LAUNCHER_TILE, nullptr));
}

void launcher_tile_set_entry(LauncherTile* tile, protocol::EntryView entry, const TextClock& clock) {
  g_return_if_fail(QUILLARN_IS_LAUNCHER_TILE(tile));

  gtk_label_set_text(tile->label, entry.label.c_str());
  // Without a name of its own a button is read by its type name: the label
  // inside it is not its name.
  gtk_accessible_update_property(GTK_ACCESSIBLE(tile), GTK_ACCESSIBLE_PROPERTY_LABEL, entry.label.c_str(), -1);
  show_icon(tile, entry);

  gtk_widget_set_sensitive(GTK_WIDGET(tile), entry.enabled && entry.reasons.empty());
  show_not_now(tile, !entry.reasons.empty());
  state_of(tile).entry = std::move(entry);
  show_note(tile, clock, true);
}

bool launcher_tile_refresh_note(LauncherTile* tile, const TextClock& clock) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_TILE(tile), false);
  return show_note(tile, clock, false);
}

std::optional<util::Timestamp> launcher_tile_note_changes_at(LauncherTile* tile, const TextClock& clock) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_TILE(tile), std::nullopt);
  const auto& entry = state_of(tile).entry;
  if (!entry || entry->reasons.empty()) return std::nullopt;
  return reason_changes_at(entry->reasons.front(), clock);
}

std::optional<util::EntryId> launcher_tile_entry_id(LauncherTile* tile) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_TILE(tile), std::nullopt);
  const auto& entry = state_of(tile).entry;
  if (!entry) return std::nullopt;
  return entry->entry_id;
}

std::string launcher_tile_name(LauncherTile* tile) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_TILE(tile), std::string());
  return gtk_label_get_text(tile->label);
}

std::string launcher_tile_note(LauncherTile* tile) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_TILE(tile), std::string());
  return state_of(tile).note;
}

GtkImage* launcher_tile_image(LauncherTile* tile) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_TILE(tile), nullptr);
  return tile->image;
}

GtkLabel* launcher_tile_label(LauncherTile* tile) {
  g_return_val_if_fail(QUILLARN_IS_LAUNCHER_TILE(tile), nullptr);
  return tile->label;
}

std::string reason_note(const protocol::ReasonCode& reason, const TextClock& clock) {
  // Each group restriction puts its label before the reason it wraps, to
  // whatever depth they nest.
  // Built from the innermost reason outwards, so that each group's format
  // can put its label where the language wants it.
  std::vector<const std::string*> labels;
  const protocol::ReasonCode* current = &reason;
  while (const auto* group = current->get_if<protocol::reason::GroupRestricted>()) {
    labels.push_back(&group->label);
    current = &*group->reason;
  }
  std::string text = leaf_tooltip(*current, clock);
  for (auto label = labels.rbegin(); label != labels.rend(); ++label) {
    // TRANSLATORS: a tile's tooltip when a group of activities is
    // restricted: the group's name, then why. To put them the other way
    // round, write %2$s for the reason and %1$s for the name.
    g_autofree char* joined = g_strdup_printf(_("%s: %s"), (*label)->c_str(), text.c_str());
    text = joined;
  }
  return text;
}

}  // namespace quillarn::launcher
