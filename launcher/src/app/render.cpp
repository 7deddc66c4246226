#include "app/render.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/error_page.hpp"
#include "app/i18n.hpp"
#include "app/wall_clock_alarm.hpp"
#include "gobject/refs.hpp"
#include "log/logging.hpp"
#include "tile/launcher_tile.hpp"

namespace quillarn::launcher {
namespace {

// What the task keeps between wake-ups.
struct RenderTask {
  StateReader reader;
  WeakRef<GtkStack> stack;
  WeakRef<LauncherGrid> grid;
  WeakRef<GtkWindow> window;
  Ref<GtkLabel> session_label;
  Ref<GtkLabel> error_label;
  Ref<GtkButton> error_back;
  Ref<GtkLabel> error_sentence;
  // Whether the last state rendered was a running session.
  bool session_shown = false;
  // The reason whose note the error page shows, while it is the state shown.
  std::optional<protocol::ReasonCode> error_reason;
  // The entry whose launch ended on the error page, until the grid comes
  // back (through the loading page at most) and chooses it again.
  std::optional<util::EntryId> return_to;
  // Wakes the task when the next text built from a time reads differently.
  std::unique_ptr<WallClockAlarm> alarm;
};

// The note under the error page's message, or none for a failure.
void show_error_sentence(GtkLabel* label, const std::optional<protocol::ReasonCode>& reason,
                         const TextClock& clock) {
  if (label == nullptr) return;
  const std::string text = reason ? reason_note(*reason, clock) : std::string();
  gtk_label_set_text(label, text.c_str());
  gtk_widget_set_visible(GTK_WIDGET(label), !text.empty());
}

std::optional<util::Timestamp> earliest(std::optional<util::Timestamp> a, std::optional<util::Timestamp> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// One wake-up for the whole window, at the next moment any of its texts
// would read differently; none while no text names a time still to come.
void arm_alarm(RenderTask& task, LauncherGrid* grid, const TextClock& clock) {
  std::optional<util::Timestamp> next;
  if (grid != nullptr) next = launcher_grid_notes_change_at(grid, clock);
  if (task.error_reason) next = earliest(next, reason_changes_at(*task.error_reason, clock));
  if (!task.alarm->set(next)) logger(kAppTarget)->warn("Failed to set the wall-clock alarm");
}

void on_alarm(RenderTask& task) noexcept {
  // The window is gone: nothing left to keep true.
  auto stack = task.stack.get();
  if (!stack) {
    task.alarm->set(std::nullopt);
    return;
  }
  auto grid = task.grid.get();
  const TextClock clock = TextClock::system();
  if (grid) launcher_grid_refresh_notes(grid.get(), clock);
  if (task.error_reason) show_error_sentence(task.error_sentence.get(), task.error_reason, clock);
  arm_alarm(task, grid.get(), clock);
}

void show_window(GtkWindow* window) {
  if (window != nullptr) gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
}

// With debug logging, the first frame drawn after the grid came back is
// logged, so that the time from an activity's end to the grid on screen
// can be measured from outside (bench/sway_round_bench).
void on_grid_frame(GdkFrameClock* clock, gpointer) noexcept {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_grid_frame), nullptr);
  logger(kAppTarget)->debug("Grid frame drawn");
}

void log_next_frame(GtkWindow* window) {
  if (!logger(kAppTarget)->should_log(spdlog::level::debug)) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
  if (clock == nullptr) return;
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_grid_frame), nullptr);
  g_signal_connect(clock, "after-paint", G_CALLBACK(on_grid_frame), nullptr);
}

gboolean on_state_changed(gint /*fd*/, GIOCondition /*condition*/, gpointer data) noexcept {
  auto& task = *static_cast<RenderTask*>(data);
  // Several publications since the last wake-up come out as the newest one;
  // a wake-up with nothing new (a publication racing the last read) is
  // passed over.
  auto state = task.reader.read_if_changed();
  if (!state) return G_SOURCE_CONTINUE;

  auto stack = task.stack.get();
  if (!stack) return G_SOURCE_REMOVE;
  auto grid = task.grid.get();
  auto window = task.window.get();
  const TextClock clock = TextClock::system();
  render_state(*state, RenderWidgets{stack.get(), grid.get(), window.get(), task.session_label.get(),
                                     task.error_label.get(), task.error_back.get(), task.error_sentence.get()},
               clock);
  // The child goes back from the error page to the tile they chose. Any
  // other way to the grid (after a session, a reconnection) is a new grid,
  // which starts at its first tile.
  if (const auto* error = std::get_if<state::Error>(&*state)) {
    task.error_reason = error->reason;
    task.return_to = error->entry_id;
  } else {
    task.error_reason.reset();
    if (std::holds_alternative<state::Idle>(*state)) {
      if (task.return_to && grid) launcher_grid_select_entry(grid.get(), *task.return_to);
      task.return_to.reset();
    } else if (!std::holds_alternative<state::Connecting>(*state)) {
      task.return_to.reset();
    }
  }
  arm_alarm(task, grid.get(), clock);
  // The activity's window takes the full screen from the launcher's (sway
  // keeps one full-screen window per workspace, and the kiosk snippet makes
  // every activity full screen), and the launcher's comes back an ordinary
  // tiled window with a title bar. So once the session is over, it asks for
  // the full screen again; only then, so that a second launcher window that
  // holds it keeps it while nothing runs.
  const bool in_session = std::holds_alternative<state::SessionActive>(*state);
  if (task.session_shown && !in_session && window) gtk_window_fullscreen(window.get());
  if (std::holds_alternative<state::Idle>(*state) && window) log_next_frame(window.get());
  task.session_shown = in_session;
  return G_SOURCE_CONTINUE;
}

void free_task(gpointer data) noexcept { delete static_cast<RenderTask*>(data); }

}  // namespace

void render_state(const LauncherState& state, const RenderWidgets& w, const TextClock& clock) {
  logger(kAppTarget)->debug("Rendering state state={}", state_name(state));
  // Whatever comes after the error page replaces it: its own wait ends.
  if (w.error_back != nullptr && !std::holds_alternative<state::Error>(state)) error_page_disarm(w.error_back);
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, state::Disconnected>) {
          show_window(w.window);
          gtk_stack_set_visible_child_name(w.stack, "disconnected");
        } else if constexpr (std::is_same_v<T, state::Connecting>) {
          show_window(w.window);
          gtk_stack_set_visible_child_name(w.stack, "loading");
        } else if constexpr (std::is_same_v<T, state::Idle>) {
          show_window(w.window);
          // The page first, the tiles after: switching pages in the middle
          // of a cross-fade moves the keyboard focus off whatever it was on
          // in the grid, and with it the selection, so the new first tile
          // takes both only once the grid is the page shown.
          gtk_stack_set_visible_child_name(w.stack, "grid");
          if (w.grid != nullptr) {
            // The one render whose cost grows with what the service sends;
            // its time tells a slow refill from any other stall of the
            // main loop.
            const auto start = std::chrono::steady_clock::now();
            launcher_grid_set_entries(w.grid, s.entries, clock);
            // Tiles whose entry has reasons come back sensitive too: the
            // service decides at launch, and the tooltip still says why.
            launcher_grid_set_tiles_sensitive(w.grid, true);
            gtk_widget_grab_focus(GTK_WIDGET(w.grid));
            const auto elapsed = std::chrono::steady_clock::now() - start;
            logger(kAppTarget)->debug("Grid refilled entries={} elapsed_us={}", s.entries.size(),
                                      std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
          }
        } else if constexpr (std::is_same_v<T, state::Launching>) {
          // Before the page fades, so that no second click gets through.
          if (w.grid != nullptr) launcher_grid_set_tiles_sensitive(w.grid, false);
          gtk_stack_set_visible_child_name(w.stack, "loading");
        } else if constexpr (std::is_same_v<T, state::SessionActive>) {
          // A session another client started finds the tiles sensitive: a
          // key or a pad's button here could only be refused, and would
          // take the window off the session page.
          if (w.grid != nullptr) launcher_grid_set_tiles_sensitive(w.grid, false);
          gtk_label_set_text(w.session_label, session_text(s.label).c_str());
          show_window(w.window);
          gtk_stack_set_visible_child_name(w.stack, "session");
        } else if constexpr (std::is_same_v<T, state::Error>) {
          show_window(w.window);
          gtk_label_set_text(w.error_label, error_page_text(s.message).c_str());
          show_error_sentence(w.error_sentence, s.reason, clock);
          gtk_stack_set_visible_child_name(w.stack, "error");
          if (w.error_back != nullptr) error_page_arm(w.error_back);
        } else if constexpr (std::is_same_v<T, state::Suspended>) {
          show_window(w.window);
          // At once: the screen is about to go dark, a fade would be caught
          // half-way on resume.
          gtk_stack_set_visible_child_full(w.stack, "loading", GTK_STACK_TRANSITION_TYPE_NONE);
        }
      },
      state);
}

util::Result<void> start_render_task(StateReader reader, const RenderWidgets& widgets) {
  auto task = std::make_unique<RenderTask>(RenderTask{
      std::move(reader),
      WeakRef<GtkStack>(widgets.stack),
      WeakRef<LauncherGrid>(widgets.grid),
      WeakRef<GtkWindow>(widgets.window),
      Ref<GtkLabel>::ref(widgets.session_label),
      Ref<GtkLabel>::ref(widgets.error_label),
      Ref<GtkButton>::ref(widgets.error_back),
      Ref<GtkLabel>::ref(widgets.error_sentence),
  });
  task->alarm = std::make_unique<WallClockAlarm>([t = task.get()] { on_alarm(*t); });
  auto fd = task->reader.notify_fd();
  if (!fd) return util::Unexpected{util::Error("Failed to watch the launcher state", fd.error())};

  GSource* source = g_unix_fd_source_new(*fd, G_IO_IN);
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, G_SOURCE_FUNC(on_state_changed), task.release(), free_task);
  g_source_attach(source, g_main_context_get_thread_default());
  g_source_unref(source);
  return {};
}

}  // namespace quillarn::launcher
