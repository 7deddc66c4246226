/*
 * Tests for the launcher tile, a GTK button that shows one launcher entry. Helpers build EntryView
 * values and reason codes, write small PNG files, and read back what the tile's image and tooltip
 * show. Each test makes a tile with launcher_tile_new, sinks its floating reference, passes
 * entries through launcher_tile_set_entry, and checks sensitivity, tooltip, label, id and image.
 * The icon tests run in a fixture that moves HOME and the working directory into a temporary tree
 * and adds an icon theme path; TearDown restores HOME and the directory. Layout tests put a tile
 * in a fixed-size window and wait for its label to be laid out before checking how it wraps.
 */
#include "tile/launcher_tile.hpp"
#include "tile/launcher_tile_private.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillarn;
using namespace quillarn::launcher;
using protocol::EntryKindTag;
using protocol::EntryView;
using protocol::InputDeviceType;
using protocol::ReasonCode;
namespace reason = protocol::reason;

// The label is "Label of " plus the id, so a test can tell which entry the label came from. The
// defaults give an enabled Process entry with no icon and no reasons.
EntryView make_entry(std::string id, std::optional<std::string> icon_ref = std::nullopt,
                     EntryKindTag kind = EntryKindTag::Process, bool enabled = true,
                     std::vector<ReasonCode> reasons = {}) {
  EntryView entry;
  entry.entry_id = util::EntryId(id);
  entry.label = "Label of " + id;
  entry.icon_ref = std::move(icon_ref);
  entry.kind_tag = kind;
  entry.enabled = enabled;
  entry.reasons = std::move(reasons);
  return entry;
}

// An empty device list is allowed; reason_note renders it as "Requires an input device" rather
// than an empty list.
ReasonCode missing_devices(std::vector<InputDeviceType> devices) {
  return ReasonCode{reason::RequiredInputUnavailable{std::move(devices)}};
}

// A braced initializer evaluates left to right, so the id "g-" + label is built before label is
// moved into the second field.
ReasonCode group(std::string label, ReasonCode inner) {
  return ReasonCode{reason::GroupRestricted{util::GroupId("g-" + label), std::move(label), std::move(inner)}};
}

void write_png(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // 2x2 pixels at 4 bytes each (R8G8B8A8) gives 16 bytes.
  const guchar pixels[4 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  GBytes* bytes = g_bytes_new(pixels, sizeof pixels);
  // The stride is 8: two pixels of 4 bytes per row.
  GdkTexture* texture = gdk_memory_texture_new(2, 2, GDK_MEMORY_R8G8B8A8, bytes, 8);
  // On failure ASSERT_TRUE returns only from this helper, and the path is added to the message.
  ASSERT_TRUE(gdk_texture_save_to_png(texture, path.c_str())) << path;
  g_object_unref(texture);
  g_bytes_unref(bytes);
}

// What the image shows, as a user would tell it apart: a named theme icon,
// or a picture loaded from a file.
std::string shown(GtkImage* image) {
  switch (gtk_image_get_storage_type(image)) {
    case GTK_IMAGE_ICON_NAME:
      return std::string("icon:") + gtk_image_get_icon_name(image);
    case GTK_IMAGE_PAINTABLE: {
      gchar* file = nullptr;
      // The "file" property is the path the paintable was loaded from; g_object_get hands back a
      // copy, which is freed below, and a null path is shown as "?".
      g_object_get(image, "file", &file, nullptr);
      std::string text = std::string("file:") + (file != nullptr ? file : "?");
      g_free(file);
      return text;
    }
    default:
      return "other";
  }
}

// Returns nullopt when no tooltip is set, so "no tooltip" stays distinct from an empty one.
std::optional<std::string> tooltip(LauncherTile* tile) {
  const char* text = gtk_widget_get_tooltip_text(GTK_WIDGET(tile));
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

using TileTest = testsupport::gtk::GtkTest;

TEST_F(TileTest, NewTileIsAnEmptyRegisteredButton) {
  // g_object_ref_sink takes the floating reference, so the unref at the end destroys the tile. A
  // tile with no entry yet has no id, an empty label, no tooltip, the generic executable icon, and
  // is sensitive.
  LauncherTile* tile = QUILLARN_LAUNCHER_TILE(g_object_ref_sink(launcher_tile_new()));
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(tile), "QuillarnLauncherTile");
  EXPECT_TRUE(GTK_IS_BUTTON(tile));
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(tile), "launcher-tile"));
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(tile), "flat"));
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(launcher_tile_label(tile)), "tile-label"));
  EXPECT_EQ(launcher_tile_entry_id(tile), std::nullopt);
  EXPECT_EQ(shown(launcher_tile_image(tile)), "icon:application-x-executable");
  EXPECT_STREQ(gtk_label_get_text(launcher_tile_label(tile)), "");
  EXPECT_EQ(tooltip(tile), std::nullopt);
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(tile)));
  g_object_unref(tile);
}

// A temporary home and working directory holding real image files, and an
// icon theme that knows one extra icon.
class TileIconTest : public TileTest {
protected:
  void SetUp() override {
    TileTest::SetUp();
    // If the base fixture already failed fatally, nothing here is set up.
    if (HasFatalFailure()) return;
    // HOME may be unset; nullopt records that, so TearDown unsets it again instead of setting an
    // empty value.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    saved_cwd_ = fs::current_path();

    home_ = root_ / "home";
    write_png(home_ / "icons" / "a.png");
    // A second "~" inside the path checks that only the leading "~/" is replaced.
    write_png(home_ / "a" / "~" / "b.png");
    // Where "~icons" would point if it were wrongly expanded.
    write_png(root_ / "homeicons");
    // The byte \xe9 makes this home path invalid UTF-8, so expansion must work on raw bytes.
    latin1_home_ = root_ / "h\xe9me";
    write_png(latin1_home_ / "icons" / "a.png");

    cwd_ = root_ / "cwd";
    // Files literally named "~" and "~icons" in the working directory: when these refs are left
    // unexpanded, they resolve as relative files.
    write_png(cwd_ / "~");
    write_png(cwd_ / "~icons");
    write_png(cwd_ / "pics" / "c.png");
    // A symbolic link to a file must count as a file.
    fs::create_symlink(home_ / "icons" / "a.png", cwd_ / "linked.png");
    // Relative icon refs are resolved against this directory from here on.
    fs::current_path(cwd_);

    // An icon of the fallback theme, found through the theme's index.
    write_png(root_ / "theme" / "hicolor" / "48x48" / "apps" / "quillarn-test-icon.png");
    // A minimal index.theme with one 48x48 directory is enough for the theme lookup to find
    // quillarn-test-icon.
    std::ofstream(root_ / "theme" / "hicolor" / "index.theme")
        << "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
           "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n";
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                   (root_ / "theme").c_str());
  }

  void TearDown() override {
    // The working directory is restored here, before root_ is removed as a member after TearDown,
    // so the process never sits in a deleted directory.
    TileTest::TearDown();
    fs::current_path(saved_cwd_);
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  testsupport::TempDir root_;
  fs::path home_, latin1_home_, cwd_, saved_cwd_;
  std::optional<std::string> saved_home_;
};

TEST_F(TileIconTest, ChoosesFileThemeIconOrKindFallback) {
  struct Case {
    const char* what;
    std::optional<std::string> icon_ref;
    EntryKindTag kind;
    std::string expected;
    fs::path home;
  };
  // Everything after the NUL would be lost by any C-string conversion; the tile must reject the
  // ref and use the kind fallback.
  const std::string nul_ref = std::string("~/icons/a.png") + '\0' + "x";
  // Fallbacks by kind: Process, Snap, Steam and Flatpak get application-x-executable, Vm gets
  // computer, Media video-x-generic, Custom applications-other. A found file is shown by the ref
  // as written after expansion, e.g. "file:pics/c.png" for a relative ref.
  const std::vector<Case> cases{
      {"no icon, process", std::nullopt, EntryKindTag::Process, "icon:application-x-executable", home_},
      {"no icon, snap", std::nullopt, EntryKindTag::Snap, "icon:application-x-executable", home_},
      {"no icon, steam", std::nullopt, EntryKindTag::Steam, "icon:application-x-executable", home_},
      {"no icon, flatpak", std::nullopt, EntryKindTag::Flatpak, "icon:application-x-executable", home_},
      {"no icon, vm", std::nullopt, EntryKindTag::Vm, "icon:computer", home_},
      {"no icon, media", std::nullopt, EntryKindTag::Media, "icon:video-x-generic", home_},
      {"no icon, custom", std::nullopt, EntryKindTag::Custom, "icon:applications-other", home_},
      {"~/ expanded", "~/icons/a.png", EntryKindTag::Vm, "file:" + (home_ / "icons/a.png").string(), home_},
      {"only the first ~ replaced", "~/a/~/b.png", EntryKindTag::Vm,
       "file:" + (home_ / "a/~/b.png").string(), home_},
      {"home not valid UTF-8", "~/icons/a.png", EntryKindTag::Vm,
       "file:" + (latin1_home_ / "icons/a.png").string(), latin1_home_},
      {"~name not expanded, found as relative file", "~icons", EntryKindTag::Vm, "file:~icons", home_},
      {"~ alone not expanded, found as relative file", "~", EntryKindTag::Vm, "file:~", home_},
      {"missing file under home", "~/icons/none.png", EntryKindTag::Media, "icon:video-x-generic", home_},
      {"directory under home", "~/icons", EntryKindTag::Custom, "icon:applications-other", home_},
      {"absolute directory", (home_ / "icons").string(), EntryKindTag::Media, "icon:video-x-generic", home_},
      {"relative file", "pics/c.png", EntryKindTag::Vm, "file:pics/c.png", home_},
      {"symbolic link to a file", "linked.png", EntryKindTag::Vm, "file:linked.png", home_},
      {"theme icon present", "quillarn-test-icon", EntryKindTag::Vm, "icon:quillarn-test-icon", home_},
      {"theme icon absent", "quillarn-no-such-icon", EntryKindTag::Steam, "icon:application-x-executable", home_},
      {"embedded NUL", nul_ref, EntryKindTag::Media, "icon:video-x-generic", home_},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // HOME is set before the entry is given, because "~/" is expanded when the entry is set.
    setenv("HOME", c.home.c_str(), 1);
    // A fresh tile per case, so no case sees an image left by another.
    LauncherTile* tile = QUILLARN_LAUNCHER_TILE(g_object_ref_sink(launcher_tile_new()));
    launcher_tile_set_entry(tile, make_entry("e", c.icon_ref, c.kind));
    EXPECT_EQ(shown(launcher_tile_image(tile)), c.expected);
    g_object_unref(tile);
  }
}

TEST_F(TileTest, SensitivityTooltipLabelAndIdFollowTheLatestEntry) {
  struct Case {
    const char* what;
    bool enabled;
    std::vector<ReasonCode> reasons;
    bool sensitive;
    std::optional<std::string> tooltip;
  };
  // Only the first reason becomes the tooltip, so this second reason must never show.
  const ReasonCode quota{reason::QuotaExhausted{util::Duration::from_secs(60), util::Duration::from_secs(60)}};
  // The tile is insensitive when the entry is disabled or has any reason; the tooltip is
  // reason_note of the first reason, and there is none without reasons.
  const std::vector<Case> cases{
      {"enabled, no reasons", true, {}, true, std::nullopt},
      {"enabled with reasons shows the first", true, {missing_devices({InputDeviceType::Gamepad}), quota},
       false, "Requires: gamepad"},
      {"disabled, no reasons", false, {}, false, std::nullopt},
      {"disabled with a group reason", false, {group("Games", missing_devices({InputDeviceType::Mouse}))},
       false, "Games: Requires: mouse"},
      {"enabled with another first reason", true,
       {group("Games", missing_devices({InputDeviceType::Gamepad})), missing_devices({InputDeviceType::Gamepad})},
       false, "Games: Requires: gamepad"},
  };

  // Every case after every case, itself included, on one tile, so that
  // each entry must undo what the one before it left, and an entry that
  // changes nothing must keep it.
  int n = 0;
  for (const auto& before : cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", after: " + before.what);
      LauncherTile* tile = QUILLARN_LAUNCHER_TILE(g_object_ref_sink(launcher_tile_new()));
      // Two entries on one tile: first the earlier case, then the case under test.
      for (const Case* step : {&before, &c}) {
        // n counts every step of every pair, so each set_entry gets a new id (entry-0, entry-1,
        // ...) and the label and id checks prove that both follow the latest entry.
        const std::string id = "entry-" + std::to_string(n++);
        launcher_tile_set_entry(tile,
                                make_entry(id, std::nullopt, EntryKindTag::Process, step->enabled, step->reasons));
        EXPECT_EQ(gtk_widget_get_sensitive(GTK_WIDGET(tile)), step->sensitive);
        EXPECT_EQ(tooltip(tile), step->tooltip);
        // Without has-tooltip GTK shows no tooltip, whatever the text.
        EXPECT_EQ(gtk_widget_get_has_tooltip(GTK_WIDGET(tile)), step->tooltip.has_value());
        EXPECT_EQ(std::string(gtk_label_get_text(launcher_tile_label(tile))), "Label of " + id);
        EXPECT_EQ(launcher_tile_entry_id(tile), util::EntryId(id));
      }
      g_object_unref(tile);
    }
  }
}

TEST_F(TileTest, LabelIsPlainText) {
  LauncherTile* tile = QUILLARN_LAUNCHER_TILE(g_object_ref_sink(launcher_tile_new()));
  EntryView entry = make_entry("markup");
  // Markup tags, an entity and a mnemonic underscore, none of which may be interpreted.
  entry.label = "<b>Tom &amp; _Jerry</b>";
  launcher_tile_set_entry(tile, entry);
  GtkLabel* label = launcher_tile_label(tile);
  // The text comes back unchanged, with the entity still escaped and the underscore kept.
  EXPECT_STREQ(gtk_label_get_text(label), "<b>Tom &amp; _Jerry</b>");
  EXPECT_FALSE(gtk_label_get_use_markup(label));
  EXPECT_FALSE(gtk_label_get_use_underline(label));
  g_object_unref(tile);
}

// A tile labelled `label`, centred in `window` at its natural size, once
// its label is laid out; nullptr when that never happens.
LauncherTile* laid_out_tile(GtkWindow* window, const std::string& label) {
  LauncherTile* tile = launcher_tile_new();
  EntryView entry = make_entry("long");
  entry.label = label;
  launcher_tile_set_entry(tile, entry);
  // Centred rather than filling the 800-pixel window, so the tile takes only its natural width.
  gtk_widget_set_halign(GTK_WIDGET(tile), GTK_ALIGN_CENTER);
  gtk_widget_set_valign(GTK_WIDGET(tile), GTK_ALIGN_CENTER);
  gtk_window_set_child(window, GTK_WIDGET(tile));
  GtkWidget* shown = GTK_WIDGET(launcher_tile_label(tile));
  // The window owns the tile, so on timeout the caller only destroys the window.
  if (!testsupport::gtk::wait_until([&] { return gtk_widget_get_width(shown) > 0; })) return nullptr;
  return tile;
}

TEST_F(TileTest, LongLabelWrapsBetweenWordsInsideTheCard) {
  GtkWindow* window = testsupport::gtk::fixed_size_window(800, 600);
  LauncherTile* tile = laid_out_tile(window, "Saturday Morning Cartoons Forever");
  ASSERT_NE(tile, nullptr);
  GtkWidget* label = GTK_WIDGET(launcher_tile_label(tile));

  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
  const std::string text = pango_layout_get_text(layout);
  // The four-word label must take at least two lines.
  EXPECT_GE(pango_layout_get_line_count(layout), 2);
  for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr; l = l->next) {
    auto* line = static_cast<PangoLayoutLine*>(l->data);
    // The first line starts the text. Each later line must start right after a space, i.e. breaks
    // fall only between words.
    if (line->start_index == 0) continue;
    SCOPED_TRACE(text.substr(static_cast<std::size_t>(line->start_index)));
    EXPECT_EQ(text[static_cast<std::size_t>(line->start_index) - 1], ' ');
  }
  // The card is a fixed-size tile in the grid: the text must not widen it.
  EXPECT_LE(gtk_widget_get_width(GTK_WIDGET(tile)), 200);
  gtk_window_destroy(window);
}

// Labels in other languages: a German compound longer than a line, which
// has no space to break at, and Chinese, which has none at all. Both wrap
// inside the card like English words do.
TEST_F(TileTest, LongWordsAndChineseLabelsWrapInsideTheCard) {
  // Two German words with no space inside them, and a Chinese phrase with no spaces at all.
  for (const char* text :
       {"Buchstabenabenteuerland", "Weltraum-Rechenspielesammlung", "我的第一个画画和涂色游戏乐园"}) {
    SCOPED_TRACE(text);
    GtkWindow* window = testsupport::gtk::fixed_size_window(800, 600);
    LauncherTile* tile = laid_out_tile(window, text);
    ASSERT_NE(tile, nullptr);
    GtkWidget* label = GTK_WIDGET(launcher_tile_label(tile));
    EXPECT_GE(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(label))), 2);
    // Every line fits the card, and the card keeps its size.
    PangoRectangle logical{};
    // The logical extents in pixels are the width the wrapped text needs, compared here with the
    // tile's width.
    pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label)), nullptr, &logical);
    EXPECT_LE(logical.width, gtk_widget_get_width(GTK_WIDGET(tile)));
    EXPECT_LE(gtk_widget_get_width(GTK_WIDGET(tile)), 200);
    gtk_window_destroy(window);
  }
}

// Devices are listed in the order given, joined by ", ". Each enclosing group adds its label as a
// prefix, e.g. "Weekend: Games: " before the inner note.
TEST(ReasonNote, DevicesAndGroupsHaveTheirOwnTexts) {
  using D = InputDeviceType;
  const std::vector<std::pair<ReasonCode, std::string>> cases{
      {missing_devices({D::Gamepad}), "Requires: gamepad"},
      {missing_devices({D::Mouse, D::Keyboard}), "Requires: mouse, keyboard"},
      {missing_devices({D::Touch, D::Gamepad, D::Mouse}), "Requires: touch, gamepad, mouse"},
      {missing_devices({}), "Requires an input device"},
      {group("Games", missing_devices({D::Gamepad})), "Games: Requires: gamepad"},
      {group("Weekend", group("Games", missing_devices({}))), "Weekend: Games: Requires an input device"},
  };
  for (const auto& [reason, expected] : cases) EXPECT_EQ(reason_note(reason), expected);
}

}  // namespace
