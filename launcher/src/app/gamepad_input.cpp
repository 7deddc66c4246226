#include "app/gamepad_input.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "app/actions.hpp"
#include "app/error_page.hpp"
#include "app/launch_gate.hpp"
#include "app/pointer_hiding.hpp"
#include "gobject/refs.hpp"
#include "quillarn/util/gamepad_nav.hpp"

namespace quillarn::launcher {
namespace {

PadPollIntervals next_intervals;

// When the page a stack shows last changed, in SDL's ticks, kept on the
// stack. A press that SDL read before then, and that the main loop takes
// only after, began on the page before: it must not act on this one.
constexpr const char* kPageSinceKey = "quillarn-pad-page-since";
constexpr const char* kPagesFollowedKey = "quillarn-pad-pages-followed";

void on_page_changed(GtkStack* stack, GParamSpec*, gpointer) noexcept {
  g_object_set_data(G_OBJECT(stack), kPageSinceKey, GUINT_TO_POINTER(SDL_GetTicks()));
}

void follow_pages(LauncherGrid* grid) {
  GtkWidget* stack = gtk_widget_get_ancestor(GTK_WIDGET(grid), GTK_TYPE_STACK);
  if (stack == nullptr || g_object_get_data(G_OBJECT(stack), kPagesFollowedKey) != nullptr) return;
  g_object_set_data(G_OBJECT(stack), kPagesFollowedKey, GINT_TO_POINTER(1));
  on_page_changed(GTK_STACK(stack), nullptr, nullptr);
  g_signal_connect(stack, "notify::visible-child", G_CALLBACK(on_page_changed), nullptr);
}

// Whether an SDL press stamped `at` came after the page that `grid`
// belongs to was shown.
bool pressed_on_this_page(LauncherGrid* grid, Uint32 at) {
  GtkWidget* stack = gtk_widget_get_ancestor(GTK_WIDGET(grid), GTK_TYPE_STACK);
  if (stack == nullptr) return true;
  const auto since = static_cast<Uint32>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(stack), kPageSinceKey)));
  return SDL_TICKS_PASSED(at, since);
}

// What one window's own poller would hold: its grid, held weakly, the
// handles its Mode button stops the session with, and its own stick state,
// so that a window opened while the stick is held starts from rest as it
// would alone.
struct WindowPads {
  WindowPads(LauncherGrid* grid, std::shared_ptr<const CommandClient> client, std::shared_ptr<UiRuntime> runtime,
             SharedState state)
      : grid(grid), client(std::move(client)), runtime(std::move(runtime)), state(std::move(state)) {}

  // `fresh`: the button was up when its pad was opened.
  void press(LauncherGrid* on, const SDL_ControllerButtonEvent& event, bool fresh) const {
    GtkWidget* widget = GTK_WIDGET(on);
    fresh = fresh && pressed_on_this_page(on, event.timestamp);
    switch (event.button) {
      case SDL_CONTROLLER_BUTTON_A:
      case SDL_CONTROLLER_BUTTON_B:
      case SDL_CONTROLLER_BUTTON_START:
        if (!fresh || activate_error_back(widget)) return;
        if (grid_on_screen(on)) launcher_grid_launch_selected(on);
        return;
      case SDL_CONTROLLER_BUTTON_GUIDE: request_stop_current(client, runtime, state); return;
      default: break;
    }
    // The grid behind the error page keeps its selection.
    if (error_back_enabled(widget)) return;
    switch (event.button) {
      case SDL_CONTROLLER_BUTTON_DPAD_UP: launcher_grid_move_selection(on, 0, -1); break;
      case SDL_CONTROLLER_BUTTON_DPAD_DOWN: launcher_grid_move_selection(on, 0, 1); break;
      case SDL_CONTROLLER_BUTTON_DPAD_LEFT: launcher_grid_move_selection(on, -1, 0); break;
      case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: launcher_grid_move_selection(on, 1, 0); break;
      default: break;
    }
  }

  WeakRef<LauncherGrid> grid;
  std::shared_ptr<const CommandClient> client;
  std::shared_ptr<UiRuntime> runtime;
  SharedState state;
  util::StickNav stick;
  // Set when the grid went while the poll was handing out input.
  bool gone = false;
};

// The one poller of the process. SDL has one event queue per process: a
// poller per window would each take some of the events and the pads from
// the others. This one opens each pad once and hands every event to every
// window. It starts with the first window that wants pads and ends, letting
// SDL go, with the last.
class PadPoller final : public PadInputSink {
public:
  // The poller, started on first use; nullptr when SDL can't start.
  static PadPoller* get() {
    if (instance_ != nullptr) return instance_;
    auto pads = SdlPads::start();
    if (!pads) return nullptr;
    instance_ = new PadPoller(std::move(pads));
    return instance_;
  }

  PadPoller(const PadPoller&) = delete;
  PadPoller& operator=(const PadPoller&) = delete;

  void add(LauncherGrid* grid, std::shared_ptr<const CommandClient> client, std::shared_ptr<UiRuntime> runtime,
           SharedState state) {
    auto& added = windows_.emplace_back(
        std::make_unique<WindowPads>(grid, std::move(client), std::move(runtime), std::move(state)));
    g_object_weak_ref(G_OBJECT(grid), on_grid_disposed, added.get());
    follow_pages(grid);
    // A grid coming on screen or going shortens or lengthens the reading
    // gap at once.
    g_signal_connect(grid, "map", G_CALLBACK(on_grid_mapped_or_not), nullptr);
    g_signal_connect(grid, "unmap", G_CALLBACK(on_grid_mapped_or_not), nullptr);
    reader_->reschedule();
  }

  bool grid_shown() const override {
    for (const auto& window : windows_) {
      if (window->gone) continue;
      if (Ref<LauncherGrid> grid = window->grid.get(); grid && gtk_widget_get_mapped(GTK_WIDGET(grid.get()))) {
        return true;
      }
    }
    return false;
  }

  bool stick_pushed() const override { return stick_pushed_; }
  SdlPads::Files files() const override { return pads_->files(); }

  // Hands the input waiting to every window. False when that ended the
  // last window, and with it the poller.
  bool take_input() override {
    // Strong references for the length of the poll: a grid's action may end
    // its window, and the input still goes to the others. Until they are
    // dropped again, a grid that goes only marks its window's share.
    handing_out_ = true;
    std::vector<std::pair<WindowPads*, Ref<LauncherGrid>>> targets;
    for (auto& window : windows_) {
      if (Ref<LauncherGrid> grid = window->grid.get()) targets.emplace_back(window.get(), std::move(grid));
    }

    SDL_Event event;
    while (SDL_PollEvent(&event) == 1) {
      switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED: pads_->open_new(); break;
        case SDL_CONTROLLERDEVICEREMOVED: pads_->close(event.cdevice.which); break;
        case SDL_CONTROLLERBUTTONDOWN: {
          hide_pointer_for_pad();
          const bool fresh = pads_->take_press(event.cbutton.which, event.cbutton.button);
          for (auto& [window, grid] : targets) {
            if (!window->gone) window->press(grid.get(), event.cbutton, fresh);
          }
          break;
        }
        case SDL_CONTROLLERBUTTONUP: pads_->take_release(event.cbutton.which, event.cbutton.button); break;
        default: break;
      }
    }

    stick_pushed_ = false;
    if (SDL_GameController* pad = pads_->first()) {
      const double x = normalised(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX));
      // SDL counts the vertical axis downwards; the navigation counts up.
      const double y = -normalised(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY));
      stick_pushed_ = std::abs(x) >= 0.5 || std::abs(y) >= 0.5;
      const auto now = util::StickNav::Clock::now();
      for (auto& [window, grid] : targets) {
        if (window->gone) continue;
        auto direction = window->stick.tick(now, x, y);
        if (direction && !error_back_enabled(GTK_WIDGET(grid.get()))) {
          const util::NavStep step = util::nav_step(*direction);
          launcher_grid_move_selection(grid.get(), step.dx, step.dy);
        }
      }
    }

    targets.clear();
    handing_out_ = false;
    std::erase_if(windows_, [](const auto& window) { return window->gone; });
    if (windows_.empty()) {
      delete this;
      return false;
    }
    return true;
  }

private:
  explicit PadPoller(std::unique_ptr<SdlPads> pads)
      : pads_(std::move(pads)), reader_(std::make_unique<PadReader>(*this, next_intervals)) {}

  ~PadPoller() {
    // The reader first: its thread has SDL read the pads.
    reader_.reset();
    pads_.reset();
    instance_ = nullptr;
  }

  static void on_grid_mapped_or_not(GtkWidget*, gpointer) noexcept {
    if (instance_ != nullptr) instance_->reader_->reschedule();
  }

  static double normalised(Sint16 value) noexcept { return std::clamp(value / 32767.0, -1.0, 1.0); }

  // A grid went: its window leaves at once, and with the last window the
  // poller ends now rather than at the next tick, so that SDL is let go
  // with the window.
  static void on_grid_disposed(gpointer data, GObject*) noexcept {
    PadPoller& self = *instance_;
    auto* gone = static_cast<WindowPads*>(data);
    if (self.handing_out_) {
      gone->gone = true;
      return;
    }
    std::erase_if(self.windows_, [&](const auto& window) { return window.get() == gone; });
    if (self.windows_.empty()) delete &self;
  }

  static inline PadPoller* instance_ = nullptr;

  std::vector<std::unique_ptr<WindowPads>> windows_;
  std::unique_ptr<SdlPads> pads_;
  bool handing_out_ = false;
  bool stick_pushed_ = false;
  std::unique_ptr<PadReader> reader_;
};

}  // namespace

void setup_gamepad_input(LauncherGrid* grid, std::shared_ptr<const CommandClient> client,
                         std::shared_ptr<UiRuntime> runtime, SharedState state) {
  if (PadPoller* poller = PadPoller::get()) {
    poller->add(grid, std::move(client), std::move(runtime), std::move(state));
  }
}

void set_pad_poll_intervals(PadPollIntervals intervals) { next_intervals = intervals; }

}  // namespace quillarn::launcher
