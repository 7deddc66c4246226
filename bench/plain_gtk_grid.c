/* The baseline for the window benchmarks: the launcher's grid page built
 * from stock GTK widgets and nothing of ours, so that what the launcher
 * costs on top of GTK shows up as the difference between the two.
 *
 * The widget tree and every setting on it copy the launcher's grid page
 * (the grid and tile widgets): a stack whose page is a vertical box holding
 * a scrolled window holding a flow box of buttons, each with an icon above
 * a wrapped label, the first one selected and focused.
 *
 *   plain_gtk_grid N STYLE.css [ICON-NAME]
 *
 * N buttons labelled "Entry 1".."Entry N" with the theme icon ICON-NAME
 * (default "applications-games"), styled by the CSS file. */

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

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

static GtkWidget *make_tile(const char *icon_name, int number) {
  GtkWidget *image = gtk_image_new();
  gtk_image_set_pixel_size(GTK_IMAGE(image), 96);
  gtk_image_set_from_icon_name(GTK_IMAGE(image), icon_name);

  char text[32];
  snprintf(text, sizeof text, "Entry %d", number);
  GtkWidget *label = gtk_label_new(text);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 12);
  gtk_widget_add_css_class(label, "tile-label");

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(box), image);
  gtk_box_append(GTK_BOX(box), label);

  GtkWidget *button = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(button), box);
  gtk_widget_add_css_class(button, "launcher-tile");
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_set_size_request(button, 160, 160);
  return button;
}

static GtkWidget *make_grid_page(const Options *options, GtkFlowBox **flow_box_out) {
  GtkWidget *page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_halign(page, GTK_ALIGN_FILL);
  gtk_widget_set_valign(page, GTK_ALIGN_FILL);
  gtk_widget_set_hexpand(page, TRUE);
  gtk_widget_set_vexpand(page, TRUE);

  GtkWidget *flow = gtk_flow_box_new();
  GtkFlowBox *flow_box = GTK_FLOW_BOX(flow);
  gtk_flow_box_set_homogeneous(flow_box, TRUE);
  gtk_flow_box_set_selection_mode(flow_box, GTK_SELECTION_SINGLE);
  gtk_flow_box_set_max_children_per_line(flow_box, 6);
  gtk_flow_box_set_min_children_per_line(flow_box, 2);
  gtk_flow_box_set_row_spacing(flow_box, 24);
  gtk_flow_box_set_column_spacing(flow_box, 24);
  gtk_widget_set_halign(flow, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(flow, GTK_ALIGN_CENTER);
  gtk_widget_set_hexpand(flow, TRUE);
  gtk_widget_set_vexpand(flow, TRUE);
  gtk_widget_set_focusable(flow, TRUE);
  gtk_widget_add_css_class(flow, "launcher-grid");

  GtkWidget *scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_hexpand(scrolled, TRUE);
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), flow);
  gtk_box_append(GTK_BOX(page), scrolled);

  for (int i = 0; i < options->count; ++i) gtk_flow_box_insert(flow_box, make_tile(options->icon_name, i + 1), -1);
  *flow_box_out = flow_box;
  return page;
}

/* Once the page is in the window: a widget outside any window can't take
 * the focus. */
static void select_first(GtkFlowBox *flow_box) {
  GtkFlowBoxChild *first = gtk_flow_box_get_child_at_index(flow_box, 0);
  if (first != NULL) {
    gtk_flow_box_select_child(flow_box, first);
    gtk_widget_grab_focus(gtk_flow_box_child_get_child(first));
  }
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
  select_first(flow_box);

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
