/*
 * Builds the stock-GTK copy of the launcher's grid page and refills it. plain_grid_page_new makes
 * the page and hands back its flow box, plain_grid_fill empties that box and adds one button per
 * PlainTile through make_tile, and plain_grid_select_first then selects and focuses the first one.
 * Each button carries its name and note as object data, which on_selection_changed copies into the
 * two caption labels whenever the flow box emits selected-children-changed, including the emission
 * that plain_grid_fill makes itself. The two-label array behind the caption belongs to that signal
 * connection and is freed with it.
 */
#include "plain_gtk_tiles.h"

/* A real program would launch something here; the benchmarks only need the
 * connection, which every refill pays for. */
static void on_clicked(GtkButton *button, gpointer data) {
  (void)button;
  (void)data;
}

/* The name and note are duplicated onto the button, so the caller may free its PlainTile array and
   strings once plain_grid_fill returns, as plain_gtk_grid does right after filling. */
static GtkWidget *make_tile(const PlainTile *tile, PlainTooltips tooltips) {
  GtkWidget *image = gtk_image_new();
  gtk_image_set_pixel_size(GTK_IMAGE(image), 96);
  gtk_image_set_from_icon_name(GTK_IMAGE(image), tile->icon_name);

  GtkWidget *label = gtk_label_new(tile->label);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 12);
  gtk_widget_add_css_class(label, "tile-label");

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  /* A tile that can't start now gets its icon wrapped in an overlay, with a 32-pixel lock mark
     pinned to the icon's bottom-right corner; otherwise the icon goes into the box directly. */
  if (tile->not_now) {
    GtkWidget *overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), image);
    GtkWidget *mark = gtk_image_new_from_icon_name("changes-prevent-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(mark), 32);
    gtk_widget_add_css_class(mark, "not-now-mark");
    gtk_widget_set_halign(mark, GTK_ALIGN_END);
    gtk_widget_set_valign(mark, GTK_ALIGN_END);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), mark);
    gtk_box_append(GTK_BOX(box), overlay);
  } else {
    gtk_box_append(GTK_BOX(box), image);
  }
  gtk_box_append(GTK_BOX(box), label);

  GtkWidget *button = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(button), box);
  gtk_widget_add_css_class(button, "launcher-tile");
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_set_size_request(button, 160, 160);
  gtk_widget_set_sensitive(button, tile->sensitive);
  if (tile->not_now) gtk_widget_add_css_class(button, "not-now");
  g_object_set_data_full(G_OBJECT(button), "plain-name", g_strdup(tile->label), g_free);
  /* A NULL note is stored as an empty string, so the caption never receives NULL from a button. */
  g_object_set_data_full(G_OBJECT(button), "plain-note", g_strdup(tile->note != NULL ? tile->note : ""), g_free);
  /* With PLAIN_TOOLTIP_ON_EVERY_TILE a tile without a tooltip still gets the call, with NULL. With
     PLAIN_TOOLTIP_WHERE_SET only tiles that have text do: out of ten tiles with three tooltips,
     that is three calls instead of ten. */
  if (tooltips == PLAIN_TOOLTIP_ON_EVERY_TILE || tile->tooltip != NULL) {
    gtk_widget_set_tooltip_text(button, tile->tooltip);
  }
  g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), NULL);
  return button;
}

/* When nothing is selected, as after a refill, the caption describes the first child instead. An
   empty box leaves both caption lines empty. */
static void on_selection_changed(GtkFlowBox *flow_box, gpointer data) {
  GtkLabel **caption = data;
  GList *selected = gtk_flow_box_get_selected_children(flow_box);
  GtkFlowBoxChild *child = selected != NULL ? selected->data : gtk_flow_box_get_child_at_index(flow_box, 0);
  g_list_free(selected);
  GtkWidget *button = child != NULL ? gtk_flow_box_child_get_child(child) : NULL;
  gtk_label_set_text(caption[0], button != NULL ? g_object_get_data(G_OBJECT(button), "plain-name") : "");
  gtk_label_set_text(caption[1], button != NULL ? g_object_get_data(G_OBJECT(button), "plain-note") : "");
}

GtkWidget *plain_grid_page_new(GtkFlowBox **flow_box_out) {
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

  GtkWidget *caption = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_add_css_class(caption, "grid-caption");
  /* Index 0 is the name line and index 1 the note line, matching the order of classes below and
     the order on_selection_changed writes them. */
  GtkLabel **lines = g_new0(GtkLabel *, 2);
  const char *classes[] = {"caption-name", "caption-note"};
  for (int i = 0; i < 2; ++i) {
    GtkWidget *line = gtk_label_new(NULL);
    gtk_widget_add_css_class(line, classes[i]);
    gtk_label_set_wrap(GTK_LABEL(line), TRUE);
    gtk_label_set_justify(GTK_LABEL(line), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(caption), line);
    lines[i] = GTK_LABEL(line);
  }
  gtk_box_append(GTK_BOX(page), caption);
  /* The g_free notify releases the label array when this handler is disconnected, which ties its
     lifetime to the flow box. */
  g_signal_connect_data(flow_box, "selected-children-changed", G_CALLBACK(on_selection_changed), lines,
                        (GClosureNotify)(void (*)(void))g_free, 0);

  *flow_box_out = flow_box;
  return page;
}

void plain_grid_fill(GtkFlowBox *flow_box, const PlainTile *tiles, int count, PlainTooltips tooltips) {
  GtkWidget *child;
  while ((child = gtk_widget_get_first_child(GTK_WIDGET(flow_box))) != NULL) gtk_flow_box_remove(flow_box, child);
  /* An index of -1 appends, so the buttons keep the order of the tiles. */
  for (int i = 0; i < count; ++i) gtk_flow_box_insert(flow_box, make_tile(&tiles[i], tooltips), -1);
  /* As the launcher's grid does after each refill, whatever the selection. */
  g_signal_emit_by_name(flow_box, "selected-children-changed");
}

/* On an empty box this does nothing: there is no child to select or focus. */
void plain_grid_select_first(GtkFlowBox *flow_box) {
  GtkFlowBoxChild *first = gtk_flow_box_get_child_at_index(flow_box, 0);
  if (first != NULL) {
    gtk_flow_box_select_child(flow_box, first);
    gtk_widget_grab_focus(gtk_flow_box_child_get_child(first));
  }
}
