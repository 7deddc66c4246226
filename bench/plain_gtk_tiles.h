/* The launcher's grid page built from stock GTK widgets and nothing of ours:
 * the baseline that the benchmarks hold the launcher against, shared by the
 * plain_gtk_grid program (cold start, idle) and grid_bench (refills).
 *
 * Every widget and setting copies the launcher's grid and tile widgets: a
 * vertical box holding a scrolled window holding a flow box of buttons, each
 * with an icon above a wrapped label (the icon under a lock mark for a tile
 * that can't start now), and a caption under it that follows the
 * selection. */

#ifndef QUILLARN_BENCH_PLAIN_GTK_TILES_H
#define QUILLARN_BENCH_PLAIN_GTK_TILES_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* What one button shows. */
typedef struct {
  const char *label;
  const char *icon_name;
  const char *tooltip; /* NULL: none */
  gboolean sensitive;
  const char *note;    /* what the caption says under the name; NULL: nothing */
  gboolean not_now;    /* dimmed, with a lock */
} PlainTile;

typedef enum {
  /* gtk_widget_set_tooltip_text on every button, NULL where there is none:
   * what the simplest program does, and what the launcher once did. */
  PLAIN_TOOLTIP_ON_EVERY_TILE,
  /* Only on buttons that have one: a new button has none to clear. */
  PLAIN_TOOLTIP_WHERE_SET,
} PlainTooltips;

/* The page (a floating reference); *flow_box_out is its flow box. Its
 * caption names the selected button and says its note. */
GtkWidget *plain_grid_page_new(GtkFlowBox **flow_box_out);

/* Removes every button, then adds one per tile, in order. */
void plain_grid_fill(GtkFlowBox *flow_box, const PlainTile *tiles, int count, PlainTooltips tooltips);

/* Selects the first button's child and focuses the button. Only once the
 * page is in a window: a widget outside any window can't take the focus. */
void plain_grid_select_first(GtkFlowBox *flow_box);

G_END_DECLS

#endif
