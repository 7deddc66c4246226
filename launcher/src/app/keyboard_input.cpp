#include "app/keyboard_input.hpp"

#include <cstdint>
#include <optional>
#include <set>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include "app/error_page.hpp"
#include "app/launch_gate.hpp"
#include "gobject/refs.hpp"
#include "log/logging.hpp"

namespace quillarn::launcher {
namespace {

struct Step {
  std::int32_t dx;
  std::int32_t dy;
};

// The selection step a key stands for. Both letter cases count, so that a
// child with Caps Lock or Shift held still moves.
std::optional<Step> step_of(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_a:
    case GDK_KEY_A: return Step{-1, 0};
    case GDK_KEY_Right:
    case GDK_KEY_d:
    case GDK_KEY_D: return Step{1, 0};
    case GDK_KEY_Up:
    case GDK_KEY_w:
    case GDK_KEY_W: return Step{0, -1};
    case GDK_KEY_Down:
    case GDK_KEY_s:
    case GDK_KEY_S: return Step{0, 1};
    default: return std::nullopt;
  }
}

bool is_launch_key(guint keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_space;
}

constexpr const char* kKeyInputKey = "quillarn-key-input";

// What the key handler holds. The grid weakly: the controller lives as
// long as the window, which may outlive it.
struct KeyInput {
  WeakRef<LauncherGrid> grid;
  // The keys down now, by their hardware code. GTK marks no press as a
  // repeat: on X11 (where GTK asks for the server's detectable repeat) and
  // on Wayland (where GTK repeats a held key itself) a held key comes as
  // presses with no release between them, so a press of a key already
  // down is its repeat.
  std::set<guint> down;
};

// The keys down on the keyboard now, as far as the window system tells.
// An X server repeats a key held while a window gains the focus to that
// window, as presses that look like the first; its key map tells them
// apart. Wayland sends no press for a key held before the window had the
// keyboard, and GTK repeats only keys whose press it saw.
std::set<guint> keys_down_now(GtkWidget* window) {
  std::set<guint> down;
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gtk_widget_get_display(window);
  if (GDK_IS_X11_DISPLAY(display)) {
    char keys[32] = {};
    XQueryKeymap(gdk_x11_display_get_xdisplay(display), keys);
    for (guint code = 0; code < 256; ++code) {
      if ((static_cast<unsigned char>(keys[code / 8]) & (1u << (code % 8))) != 0) down.insert(code);
    }
  }
#else
  (void)window;
#endif
  return down;
}

gboolean on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType,
                        gpointer data) noexcept {
  auto& input = *static_cast<KeyInput*>(data);
  const bool fresh = input.down.insert(keycode).second;
  const auto step = step_of(keyval);
  const bool launch = is_launch_key(keyval);
  GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  // The grid stays behind the error page with its selection, and a tile
  // there may still be sensitive (after a failed stop): no key may reach it.
  if (error_back_enabled(window)) {
    if (launch || keyval == GDK_KEY_Escape) {
      // A key held since the grid would otherwise leave the page at its
      // first repeat, before the child could read it.
      if (fresh) activate_error_back(window);
      return GDK_EVENT_STOP;
    }
    return step ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE;
  }
  if (!step && !launch) return GDK_EVENT_PROPAGATE;
  // A key for a grid that is gone is simply dropped.
  Ref<LauncherGrid> grid = input.grid.get();
  if (!grid) return GDK_EVENT_PROPAGATE;
  if (step) {
    launcher_grid_move_selection(grid.get(), step->dx, step->dy);
    // For measuring how soon the grid takes keys (bench/sway_round_bench).
    logger(kAppTarget)->debug("Selection key handled dx={} dy={}", step->dx, step->dy);
  } else if (fresh && grid_on_screen(grid.get())) {
    launcher_grid_launch_selected(grid.get());
  }
  // Handled here so that GTK does not also move the focus or activate the
  // focused tile a second time.
  return GDK_EVENT_STOP;
}

void on_key_released(GtkEventControllerKey*, guint, guint keycode, GdkModifierType, gpointer data) noexcept {
  static_cast<KeyInput*>(data)->down.erase(keycode);
}

// A key let go while another window had the keyboard sends this one no
// release, and one held down meanwhile no press: what is down is read
// again whenever the window gets the keyboard back.
void on_window_active_changed(GtkWindow* window, GParamSpec*, gpointer controller) noexcept {
  if (!gtk_window_is_active(window)) return;
  auto* input = static_cast<KeyInput*>(g_object_get_data(G_OBJECT(controller), kKeyInputKey));
  if (input != nullptr) input->down = keys_down_now(GTK_WIDGET(window));
}

void free_input(gpointer data) noexcept { delete static_cast<KeyInput*>(data); }

}  // namespace

void setup_keyboard_input(GtkWindow* window, LauncherGrid* grid) {
  GtkEventController* keys = gtk_event_controller_key_new();
  // Capture phase: the window sees the key before the focused tile, whose
  // own bindings would otherwise take the arrows, Return and space.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  auto* input = new KeyInput{WeakRef<LauncherGrid>(grid), keys_down_now(GTK_WIDGET(window))};
  g_object_set_data_full(G_OBJECT(keys), kKeyInputKey, input, free_input);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), input);
  g_signal_connect(keys, "key-released", G_CALLBACK(on_key_released), input);
  g_signal_connect_object(window, "notify::is-active", G_CALLBACK(on_window_active_changed), keys, GConnectFlags{});
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

}  // namespace quillarn::launcher
