/* The baseline for the window benchmarks: the launcher's grid page built
 * from stock GTK widgets and nothing of ours, so that what the launcher
 * costs on top of GTK shows up as the difference between the two.
 *
 * The widget tree and every setting on it copy the launcher's grid page
 * (the grid and tile widgets): a stack whose page is the page of
 * plain_gtk_tiles.h, the first button selected and focused.
 *
 *   plain_gtk_grid N STYLE.css [ICON-NAME]
 *
 * N buttons labelled "Entry 1".."Entry N" with the theme icon ICON-NAME
 * (default "applications-games"), styled by the CSS file. */

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

#include "plain_gtk_tiles.h"

typedef struct {
  int count;
  const char *css_path;
  const char *icon_name;
} Options;

static void load_style(const char *path) {
  GtkCssProvider *provider = gtk_css_provider_new();
  gtk_css_provider_load_from_path(provider, path);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

static GtkWidget *make_grid_page(const Options *options, GtkFlowBox **flow_box_out) {
  GtkWidget *page = plain_grid_page_new(flow_box_out);
  PlainTile *tiles = g_new0(PlainTile, options->count > 0 ? options->count : 1);
  char **labels = g_new0(char *, options->count + 1);
  for (int i = 0; i < options->count; ++i) {
    labels[i] = g_strdup_printf("Entry %d", i + 1);
    tiles[i] = (PlainTile){labels[i], options->icon_name, NULL, TRUE};
  }
  plain_grid_fill(*flow_box_out, tiles, options->count, PLAIN_TOOLTIP_WHERE_SET);
  g_strfreev(labels);
  g_free(tiles);
  return page;
}

static void on_activate(GtkApplication *app, gpointer data) {
  const Options *options = data;
  load_style(options->css_path);

  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Plain GTK grid");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  gtk_window_fullscreen(GTK_WINDOW(window));

  GtkWidget *stack = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
  gtk_stack_set_transition_duration(GTK_STACK(stack), 300);
  GtkFlowBox *flow_box = NULL;
  GtkWidget *page = make_grid_page(options, &flow_box);
  gtk_stack_add_named(GTK_STACK(stack), page, "grid");
  gtk_stack_set_visible_child_name(GTK_STACK(stack), "grid");
  gtk_window_set_child(GTK_WINDOW(window), stack);
  /* GtkFlowBox's arrow keys move its cursor, which only a focus change
   * through the box itself sets: with none, they do nothing. The move to the
   * first child sets it there; the focus then goes on to the first button,
   * where the launcher has it. */
  gboolean moved = FALSE;
  g_signal_emit_by_name(flow_box, "move-cursor", GTK_MOVEMENT_BUFFER_ENDS, -1, FALSE, FALSE, &moved);
  plain_grid_select_first(flow_box);

  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4 || atoi(argv[1]) < 0) {
    fprintf(stderr, "usage: %s N STYLE.css [ICON-NAME]\n", argv[0]);
    return 2;
  }
  Options options = {atoi(argv[1]), argv[2], argc == 4 ? argv[3] : "applications-games"};

  GtkApplication *app = gtk_application_new("org.example.PlainGtkGrid", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &options);
  /* Our own arguments are not GApplication's. */
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
