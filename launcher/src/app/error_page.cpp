#include "app/error_page.hpp"

#include <glib/gi18n.h>

#include "gobject/live_instances.hpp"

namespace quillarn::launcher {
namespace {

guint to_interval(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return 0;
  if (timeout.count() >= G_MAXUINT) return G_MAXUINT;
  return static_cast<guint>(timeout.count());
}

}  // namespace
}  // namespace quillarn::launcher

struct _QuillarnErrorPage {
  GtkBox parent_instance;
  GSimpleAction* back;
  guint timeout_ms;
  // The pending wait for going back by itself; 0 while none runs.
  guint timeout_id;
};

G_DEFINE_FINAL_TYPE(QuillarnErrorPage, quillarn_error_page, GTK_TYPE_BOX)

static quillarn::launcher::LiveInstances live_pages;

static gboolean on_timeout(gpointer data) noexcept {
  auto* self = QUILLARN_ERROR_PAGE(data);
  self->timeout_id = 0;
  // Still enabled: only disarming ends the wait, and that removes it.
  g_action_activate(G_ACTION(self->back), nullptr);
  return G_SOURCE_REMOVE;
}

static void quillarn_error_page_dispose(GObject* object) {
  auto* self = QUILLARN_ERROR_PAGE(object);
  g_clear_handle_id(&self->timeout_id, g_source_remove);
  // The window's actions keep the action itself for as long as the window
  // lives, disabled or not.
  g_clear_object(&self->back);
  G_OBJECT_CLASS(quillarn_error_page_parent_class)->dispose(object);
}

static void quillarn_error_page_finalize(GObject* object) {
  live_pages.finalized();
  G_OBJECT_CLASS(quillarn_error_page_parent_class)->finalize(object);
}

static void quillarn_error_page_class_init(QuillarnErrorPageClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = quillarn_error_page_dispose;
  object_class->finalize = quillarn_error_page_finalize;
  live_pages.publish(QUILLARN_TYPE_ERROR_PAGE);
}

static void quillarn_error_page_init(QuillarnErrorPage* self) {
  live_pages.created();
  gtk_orientable_set_orientation(GTK_ORIENTABLE(self), GTK_ORIENTATION_VERTICAL);
  gtk_box_set_spacing(GTK_BOX(self), 16);
  gtk_widget_set_halign(GTK_WIDGET(self), GTK_ALIGN_CENTER);
  gtk_widget_set_valign(GTK_WIDGET(self), GTK_ALIGN_CENTER);
  self->back = g_simple_action_new(quillarn::launcher::kErrorBackAction, nullptr);
  g_simple_action_set_enabled(self->back, FALSE);
  self->timeout_ms = quillarn::launcher::to_interval(quillarn::launcher::kErrorPageTimeout);
}

namespace quillarn::launcher {
namespace {

ErrorPage* page_of(GtkButton* back) {
  return QUILLARN_ERROR_PAGE(gtk_widget_get_ancestor(GTK_WIDGET(back), QUILLARN_TYPE_ERROR_PAGE));
}

GActionGroup* window_actions(GtkWidget* widget) {
  GtkRoot* root = gtk_widget_get_root(widget);
  return G_IS_ACTION_GROUP(root) ? G_ACTION_GROUP(root) : nullptr;
}

}  // namespace

ErrorPage* error_page_new() { return QUILLARN_ERROR_PAGE(g_object_new(QUILLARN_TYPE_ERROR_PAGE, nullptr)); }

GAction* error_page_back_action(ErrorPage* page) {
  g_return_val_if_fail(QUILLARN_IS_ERROR_PAGE(page), nullptr);
  return page->back != nullptr ? G_ACTION(page->back) : nullptr;
}

void error_page_set_timeout(ErrorPage* page, std::chrono::milliseconds timeout) {
  g_return_if_fail(QUILLARN_IS_ERROR_PAGE(page));
  page->timeout_ms = to_interval(timeout);
  if (page->timeout_id != 0) {
    g_source_remove(page->timeout_id);
    page->timeout_id = g_timeout_add_full(G_PRIORITY_DEFAULT, page->timeout_ms, on_timeout, page, nullptr);
  }
}

GtkWidget* error_back_button_new() {
  // TRANSLATORS: the button that leaves the error page.
  GtkWidget* button = gtk_button_new_with_label(_("OK"));
  // A card like the tiles, so that it reads as the thing to press, and big
  // enough to find from the sofa.
  gtk_widget_add_css_class(button, "launcher-tile");
  gtk_widget_add_css_class(button, "error-back");
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_actionable_set_action_name(GTK_ACTIONABLE(button), kErrorBackDetailedAction);
  return button;
}

void error_page_arm(GtkButton* back) {
  ErrorPage* page = page_of(back);
  if (page == nullptr || page->back == nullptr) return;
  // Enabled first: the button is insensitive, and can't take the focus,
  // while its action is off.
  g_simple_action_set_enabled(page->back, TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(back));
  g_clear_handle_id(&page->timeout_id, g_source_remove);
  page->timeout_id = g_timeout_add_full(G_PRIORITY_DEFAULT, page->timeout_ms, on_timeout, page, nullptr);
}

void error_page_disarm(GtkButton* back) {
  ErrorPage* page = page_of(back);
  if (page == nullptr || page->back == nullptr) return;
  g_clear_handle_id(&page->timeout_id, g_source_remove);
  g_simple_action_set_enabled(page->back, FALSE);
}

bool error_back_enabled(GtkWidget* widget) {
  GActionGroup* actions = window_actions(widget);
  gboolean enabled = FALSE;
  return actions != nullptr &&
         g_action_group_query_action(actions, kErrorBackAction, &enabled, nullptr, nullptr, nullptr, nullptr) &&
         enabled;
}

bool activate_error_back(GtkWidget* widget) {
  if (!error_back_enabled(widget)) return false;
  g_action_group_activate_action(window_actions(widget), kErrorBackAction, nullptr);
  return true;
}

}  // namespace quillarn::launcher
