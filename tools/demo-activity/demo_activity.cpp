// quillarn-demo-activity: a stand-in for a child's activity. It fills the
// screen with the entry's name and a big "Done" button, and ends on the
// button, on Escape, or after --seconds N. With --windowed it asks for no
// full screen, as many programs don't, and leaves it to the compositor.
//
//   quillarn-demo-activity [--seconds N] [--windowed] NAME

#include <gtk/gtk.h>

#include <string>

#include <CLI/CLI.hpp>

namespace {

constexpr const char* kStyle = R"(
window.demo-activity { background-color: #24476b; color: #ffffff; }
.demo-name { font-size: 64pt; font-weight: bold; }
button.demo-done { font-size: 32pt; padding: 24px 96px; border-radius: 24px; }
)";

struct Options {
  std::string name;
  unsigned seconds = 0;  // 0: until the child ends it
  bool windowed = false;
};

void close_window(GtkWindow* window) noexcept { gtk_window_destroy(window); }

gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer window) noexcept {
  if (keyval != GDK_KEY_Escape) return GDK_EVENT_PROPAGATE;
  close_window(GTK_WINDOW(window));
  return GDK_EVENT_STOP;
}

gboolean on_time_up(gpointer window) noexcept {
  // The source is ending on its own: the window must not remove it again.
  g_object_steal_data(G_OBJECT(window), "demo-timeout");
  close_window(GTK_WINDOW(window));
  return G_SOURCE_REMOVE;
}

void on_done_clicked(GtkButton*, gpointer window) noexcept { close_window(GTK_WINDOW(window)); }

void on_activate(GtkApplication* app, gpointer data) noexcept {
  const auto& options = *static_cast<const Options*>(data);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), options.name.c_str());
  gtk_widget_add_css_class(window, "demo-activity");
  if (!options.windowed) gtk_window_fullscreen(GTK_WINDOW(window));

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 48);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* name = gtk_label_new(options.name.c_str());
  gtk_widget_add_css_class(name, "demo-name");
  gtk_label_set_wrap(GTK_LABEL(name), TRUE);
  gtk_box_append(GTK_BOX(box), name);
  GtkWidget* done = gtk_button_new_with_label("Done");
  gtk_widget_add_css_class(done, "demo-done");
  gtk_widget_set_halign(done, GTK_ALIGN_CENTER);
  // Return and space launch in the launcher: a child who presses one again
  // while the activity opens must not end it at once. The keyboard ends it
  // with Escape.
  gtk_widget_set_focusable(done, FALSE);
  g_signal_connect(done, "clicked", G_CALLBACK(on_done_clicked), window);
  gtk_box_append(GTK_BOX(box), done);
  gtk_window_set_child(GTK_WINDOW(window), box);

  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), window);
  gtk_widget_add_controller(window, keys);

  // The window owns the timeout: one closed early takes its timeout along.
  if (options.seconds > 0) {
    const guint timeout = g_timeout_add_seconds(options.seconds, on_time_up, window);
    g_object_set_data_full(G_OBJECT(window), "demo-timeout", GUINT_TO_POINTER(timeout),
                           [](gpointer id) noexcept { g_source_remove(GPOINTER_TO_UINT(id)); });
  }
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"A demo activity: the entry's name full screen and a Done button", "quillarn-demo-activity"};
  Options options;
  cli.add_option("name", options.name, "The name to show")->required();
  cli.add_option("--seconds", options.seconds, "End by itself after this many seconds (0: never)")
      ->check(CLI::Range(0u, 86400u));
  cli.add_flag("--windowed", options.windowed, "Ask for no full screen");
  CLI11_PARSE(cli, argc, argv);

  // Several may run at once (in tests, one per session): none hands its
  // window over to another.
  GtkApplication* app = gtk_application_new("org.quillarn.DemoActivity", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &options);
  char* gtk_argv[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, gtk_argv);
  g_object_unref(app);
  return status;
}
