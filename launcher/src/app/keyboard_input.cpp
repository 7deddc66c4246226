#include "app/keyboard_input.hpp"

#include <cstdint>
#include <optional>

#include "app/error_page.hpp"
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

// What the key handler holds: both weakly, since the controller lives as
// long as the window, which may outlive them.
struct KeyTargets {
  WeakRef<LauncherGrid> grid;
  WeakRef<GtkButton> back;
};

gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) noexcept {
  const auto step = step_of(keyval);
  const bool launch = is_launch_key(keyval);
  const auto& targets = *static_cast<const KeyTargets*>(data);
  // The grid stays behind the error page with its selection, and a tile
  // there may still be sensitive (after a failed stop): no key may reach it.
  if (Ref<GtkButton> back = targets.back.get(); back && error_page_shown(back.get())) {
    if (launch || keyval == GDK_KEY_Escape) {
      gtk_widget_activate(GTK_WIDGET(back.get()));
      return GDK_EVENT_STOP;
    }
    return step ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE;
  }
  if (!step && !launch) return GDK_EVENT_PROPAGATE;
  // A key for a grid that is gone is simply dropped.
  Ref<LauncherGrid> grid = targets.grid.get();
  if (!grid) return GDK_EVENT_PROPAGATE;
  if (step) {
    launcher_grid_move_selection(grid.get(), step->dx, step->dy);
    // For measuring how soon the grid takes keys (bench/sway_round_bench).
    logger(kAppTarget)->debug("Selection key handled dx={} dy={}", step->dx, step->dy);
  } else {
    launcher_grid_launch_selected(grid.get());
  }
  // Handled here so that GTK does not also move the focus or activate the
  // focused tile a second time.
  return GDK_EVENT_STOP;
}

void free_targets(gpointer data, GClosure*) noexcept { delete static_cast<KeyTargets*>(data); }

}  // namespace

void setup_keyboard_input(GtkWindow* window, LauncherGrid* grid, GtkButton* back) {
  GtkEventController* keys = gtk_event_controller_key_new();
  // Capture phase: the window sees the key before the focused tile, whose
  // own bindings would otherwise take the arrows, Return and space.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect_data(keys, "key-pressed", G_CALLBACK(on_key_pressed),
                        new KeyTargets{WeakRef<LauncherGrid>(grid), WeakRef<GtkButton>(back)}, free_targets,
                        GConnectFlags{});
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

}  // namespace quillarn::launcher
