#include "app/pointer_hiding.hpp"

#include <cmath>
#include <optional>

namespace quillarn::launcher {
namespace {

constexpr const char* kHiderKey = "quillarn-pointer-hider";

// How far the mouse must move from where the pointer hid before it shows
// again. GTK sends motion at the very same place whenever the layout
// changes under a pointer at rest (a row scrolls in under it), and a mouse
// on a table wanders by a pixel or two when the table is knocked.
constexpr double kRealMove = 8.0;

struct Point {
  double x;
  double y;
};

// Kept on the window and freed with it; touched on the main thread only.
struct Hider {
  GtkWidget* window = nullptr;
  bool hidden = false;
  // Where, in the window's surface, the pointer rested when it hid; unknown
  // until the first motion when the seat could not say.
  std::optional<Point> rest;
};

std::optional<Point> pointer_in(GtkWidget* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  double x = 0;
  double y = 0;
  if (surface == nullptr || pointer == nullptr || !gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr)) {
    return std::nullopt;
  }
  return Point{x, y};
}

void hide(Hider& hider) {
  if (hider.hidden) return;
  hider.hidden = true;
  hider.rest = pointer_in(hider.window);
  gtk_widget_set_cursor_from_name(hider.window, "none");
  gtk_widget_add_css_class(hider.window, kPointerHiddenClass);
}

void show(Hider& hider) {
  if (!hider.hidden) return;
  hider.hidden = false;
  hider.rest.reset();
  gtk_widget_set_cursor(hider.window, nullptr);
  gtk_widget_remove_css_class(hider.window, kPointerHiddenClass);
}

// Never stops the key: the window's other key handlers act on it as before.
gboolean on_key_pressed(GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer data) noexcept {
  hide(*static_cast<Hider*>(data));
  return GDK_EVENT_PROPAGATE;
}

bool from_touch(GdkEvent* event) {
  if (gdk_event_get_pointer_emulated(event)) return true;
  GdkDevice* device = gdk_event_get_device(event);
  return device != nullptr && gdk_device_get_source(device) == GDK_SOURCE_TOUCHSCREEN;
}

// Seen by the window before any widget in it. While the pointer is hidden,
// motion short of a real move goes no further: the scrolled window would
// otherwise fade its overlay scroll bar in and out for seconds after every
// move of the selection that changes what lies under the pointer, and
// widgets would follow a pointer nobody sees.
gboolean on_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) noexcept {
  auto& hider = *static_cast<Hider*>(data);
  if (!hider.hidden || from_touch(event)) return GDK_EVENT_PROPAGATE;
  switch (gdk_event_get_event_type(event)) {
    case GDK_MOTION_NOTIFY: {
      Point at{};
      if (!gdk_event_get_position(event, &at.x, &at.y)) return GDK_EVENT_PROPAGATE;
      if (!hider.rest) {
        hider.rest = at;
        return GDK_EVENT_STOP;
      }
      if (std::hypot(at.x - hider.rest->x, at.y - hider.rest->y) < kRealMove) return GDK_EVENT_STOP;
      show(hider);
      return GDK_EVENT_PROPAGATE;
    }
    case GDK_BUTTON_PRESS:
      // A click where the pointer rests is meant as much as a move.
      show(hider);
      return GDK_EVENT_PROPAGATE;
    default: return GDK_EVENT_PROPAGATE;
  }
}

void free_hider(gpointer data) noexcept { delete static_cast<Hider*>(data); }

}  // namespace

void setup_pointer_hiding(GtkWindow* window) {
  g_return_if_fail(GTK_IS_WINDOW(window));
  auto* hider = new Hider{GTK_WIDGET(window)};
  g_object_set_data_full(G_OBJECT(window), kHiderKey, hider, free_hider);

  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), hider);
  gtk_widget_add_controller(GTK_WIDGET(window), keys);

  GtkEventController* pointer = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(pointer, GTK_PHASE_CAPTURE);
  g_signal_connect(pointer, "event", G_CALLBACK(on_event), hider);
  gtk_widget_add_controller(GTK_WIDGET(window), pointer);
}

void hide_pointer_for_pad() noexcept {
  GList* windows = gtk_window_list_toplevels();
  for (GList* each = windows; each != nullptr; each = each->next) {
    if (auto* hider = static_cast<Hider*>(g_object_get_data(G_OBJECT(each->data), kHiderKey))) hide(*hider);
  }
  g_list_free(windows);
}

}  // namespace quillarn::launcher
