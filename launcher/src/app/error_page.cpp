#include "app/error_page.hpp"

#include <glib/gi18n.h>

namespace quillarn::launcher {
namespace {

constexpr const char* kTimeoutKey = "quillarn-error-page-timeout";

void remove_timeout(gpointer id) noexcept { g_source_remove(GPOINTER_TO_UINT(id)); }

gboolean on_timeout(gpointer data) noexcept {
  auto* back = static_cast<GtkButton*>(data);
  // The source ends here: taken off the button so that nothing removes it
  // a second time.
  g_object_steal_data(G_OBJECT(back), kTimeoutKey);
  if (error_page_shown(back)) gtk_widget_activate(GTK_WIDGET(back));
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkWidget* error_back_button_new() {
  // TRANSLATORS: the button that leaves the error page.
  GtkWidget* button = gtk_button_new_with_label(_("OK"));
  // A card like the tiles, so that it reads as the thing to press, and big
  // enough to find from the sofa.
  gtk_widget_add_css_class(button, "launcher-tile");
  gtk_widget_add_css_class(button, "error-back");
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  return button;
}

bool error_page_shown(GtkButton* back) {
  GtkWidget* widget = GTK_WIDGET(back);
  GtkWidget* stack = gtk_widget_get_ancestor(widget, GTK_TYPE_STACK);
  if (stack == nullptr) return false;
  GtkWidget* page = gtk_stack_get_visible_child(GTK_STACK(stack));
  return page != nullptr && (page == widget || gtk_widget_is_ancestor(widget, page));
}

void error_page_arm(GtkButton* back) {
  gtk_widget_grab_focus(GTK_WIDGET(back));
  // The source's id lives on the button and is removed with it, or when a
  // new wait replaces it: the callback never sees a button that is gone.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kErrorPageTimeout);
  const guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), on_timeout, back, nullptr);
  g_object_set_data_full(G_OBJECT(back), kTimeoutKey, GUINT_TO_POINTER(id), remove_timeout);
}

void error_page_disarm(GtkButton* back) { g_object_set_data(G_OBJECT(back), kTimeoutKey, nullptr); }

}  // namespace quillarn::launcher
