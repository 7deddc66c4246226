// Shows the launcher grid as the launcher would: a dozen tiles in a
// 1280x720 window with the style sheet on the display, one tile whose entry
// can't start, and the selection moved off the first tile. For looking at
// the widgets by eye and taking screenshots; not a test. `--extra-css FILE`
// adds a second style sheet after the launcher's, for trying changes.
//
//   xvfb-run -a -s "-screen 0 1280x720x24" sh -c 'build-widgets/launcher/grid_demo &
//     sleep 3; import -window root /tmp/grid.png; kill $!'

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/style.hpp"
#include "grid/launcher_grid.hpp"

namespace {

using namespace quillarn;

protocol::EntryView entry(std::string id, std::string label, std::optional<std::string> icon,
                          protocol::EntryKindTag kind = protocol::EntryKindTag::Process) {
  protocol::EntryView view;
  view.entry_id = util::EntryId(std::move(id));
  view.label = std::move(label);
  view.icon_ref = std::move(icon);
  view.kind_tag = kind;
  view.enabled = true;
  return view;
}

std::vector<protocol::EntryView> demo_entries() {
  using protocol::EntryKindTag;
  std::vector<protocol::EntryView> entries{
      entry("tux-racer", "Tux Racer", "applications-games"),
      entry("calculator", "Calculator", "accessories-calculator"),
      entry("paint", "Drawing", "applications-graphics"),
      entry("browser", "Web Browser", "web-browser"),
      entry("music", "Music Player", "multimedia-player"),
      entry("writer", "Story Writer", "accessories-text-editor"),
      entry("cartoons", "Saturday Morning Cartoons", std::nullopt, EntryKindTag::Media),
      entry("minecraft", "Minecraft", std::nullopt, EntryKindTag::Flatpak),
      entry("dictionary", "Dictionary", "accessories-dictionary"),
      entry("windows-vm", "School Windows", std::nullopt, EntryKindTag::Vm),
      entry("typing", "Typing Tutor", "input-keyboard"),
      entry("puzzles", "Puzzles", std::nullopt, EntryKindTag::Custom),
  };
  protocol::reason::QuotaExhausted quota{util::Duration::from_secs(5400), util::Duration::from_secs(5400)};
  entries[7].reasons.push_back(protocol::ReasonCode{quota});
  return entries;
}

const char* extra_css_path = nullptr;

void activate(GtkApplication* app, gpointer) noexcept {
  launcher::install_style_sheet(gdk_display_get_default());
  if (extra_css_path != nullptr) {
    GtkCssProvider* extra = gtk_css_provider_new();
    gtk_css_provider_load_from_path(extra, extra_css_path);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(extra),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    g_object_unref(extra);
  }

  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Quillarn Launcher");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);

  launcher::LauncherGrid* grid = launcher::launcher_grid_new();
  launcher::launcher_grid_set_on_launch(grid, [](util::EntryId id) {
    std::printf("launch %s\n", id.str().c_str());
    std::fflush(stdout);
  });
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(grid));
  gtk_window_present(GTK_WINDOW(window));

  launcher::launcher_grid_set_entries(grid, demo_entries());
  gtk_widget_grab_focus(GTK_WIDGET(grid));

  // Once laid out, move the selection into the second row, as a child
  // pressing down would.
  g_timeout_add_once(
      500,
      [](gpointer data) noexcept {
        auto* grid = static_cast<launcher::LauncherGrid*>(data);
        launcher::launcher_grid_move_selection(grid, 0, 1);
      },
      grid);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--extra-css") {
    extra_css_path = argv[2];
    argc = 1;
  }
  GtkApplication* app = gtk_application_new("org.quillarn.launcher.griddemo", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
