#include "app/gamepad_input.hpp"

#include <SDL.h>
#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/actions.hpp"
#include "app/error_page.hpp"
#include "app/pad_files.hpp"
#include "app/pointer_hiding.hpp"
#include "gobject/refs.hpp"
#include "log/logging.hpp"
#include "quillarn/util/gamepad_nav.hpp"

namespace quillarn::launcher {
namespace {

// SDL reads a pad only when it is asked to. A thread of the poller's own
// waits on the open pads' device files and asks SDL to read them the
// moment one has input; SDL's events then wake the main loop, for a press,
// a pad coming or going, or a pushed stick. A press thus shows as soon as a
// key's would, and a pad lying still costs nothing. A pad that reports all
// the time is read no more often than every 8 ms while a grid shows, and
// every 50 ms otherwise (the session page, where only Mode acts, needs no
// more); a real pad without a file SDL can name is read that often too.
constexpr auto kGridGap = std::chrono::milliseconds(8);
constexpr auto kOtherPageGap = std::chrono::milliseconds(50);
// The main loop's own poll: every 16 ms while the stick is pushed, for its
// repeats, and otherwise only to take what wakes nothing (releases, small
// stick moves), to read SDL's virtual pads, and to find a pad being
// plugged in, which a quarter of a second is quick enough for.
constexpr guint kStickPushedPollIntervalMs = 16;
constexpr guint kQuietPollIntervalMs = 250;

// Set once SDL failed to start: the launcher then runs without pads for the
// rest of the process rather than warning again for every window.
bool gamepads_unavailable = false;

// Whether an event in SDL's queue is worth waking the main loop for: a
// press, a pad coming or going, or the left stick pushed past half its
// travel. The rest waits for the next poll.
bool wakes(const SDL_Event& event) {
  switch (event.type) {
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED: return true;
    case SDL_CONTROLLERAXISMOTION:
      return (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX || event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) &&
             std::abs(static_cast<int>(event.caxis.value)) >= 16384;
    default: return false;
  }
}

// Set on the main loop while it takes SDL's events: what SDL reads then is
// taken in the same go, with no wake-up needed.
thread_local bool taking_input = false;

// What one window's own poller would hold: its grid, held weakly, the
// handles its Mode button stops the session with, and its own stick state,
// so that a window opened while the stick is held starts from rest as it
// would alone.
struct WindowPads {
  WindowPads(LauncherGrid* grid, std::shared_ptr<const CommandClient> client, std::shared_ptr<UiRuntime> runtime,
             SharedState state, GtkButton* back)
      : grid(grid), client(std::move(client)), runtime(std::move(runtime)), state(std::move(state)), back(back) {}

  // The error page's button while that page shows: the grid behind it must
  // neither move nor launch then.
  Ref<GtkButton> error_page_back() const {
    Ref<GtkButton> button = back.get();
    if (button && !error_page_shown(button.get())) button.reset();
    return button;
  }

  void press(LauncherGrid* on, std::uint8_t button) const {
    if (Ref<GtkButton> leave = error_page_back()) {
      switch (button) {
        case SDL_CONTROLLER_BUTTON_A:
        case SDL_CONTROLLER_BUTTON_B:
        case SDL_CONTROLLER_BUTTON_START: gtk_widget_activate(GTK_WIDGET(leave.get())); return;
        case SDL_CONTROLLER_BUTTON_GUIDE: break;
        default: return;
      }
    }
    switch (button) {
      case SDL_CONTROLLER_BUTTON_A:
      case SDL_CONTROLLER_BUTTON_B:
      case SDL_CONTROLLER_BUTTON_START: launcher_grid_launch_selected(on); break;
      case SDL_CONTROLLER_BUTTON_GUIDE: request_stop_current(client, runtime, state); break;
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
  WeakRef<GtkButton> back;
  util::StickNav stick;
  // Set when the grid went while the poll was handing out input.
  bool gone = false;
};

// The one poller of the process. SDL has one event queue per process: a
// poller per window would each take some of the events and the pads from
// the others. This one opens each pad once and hands every event to every
// window. It starts with the first window that wants pads and ends, letting
// SDL go, with the last.
class PadPoller {
public:
  // The poller, started on first use; nullptr when SDL can't start.
  static PadPoller* get() {
    if (instance_ != nullptr || gamepads_unavailable) return instance_;
    // SDL would otherwise turn SIGINT and SIGTERM into a quit event that
    // nobody here reads, and the launcher would no longer end on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The focused window is GTK's, never SDL's; without this SDL would drop
    // pad input whenever it believes its own (absent) window lacks focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
      gamepads_unavailable = true;
      logger(kAppTarget)->warn("Gamepad input unavailable error={}", escape_control_characters(SDL_GetError()));
      return nullptr;
    }
    instance_ = new PadPoller();
    return instance_;
  }

  PadPoller(const PadPoller&) = delete;
  PadPoller& operator=(const PadPoller&) = delete;

  void add(LauncherGrid* grid, std::shared_ptr<const CommandClient> client, std::shared_ptr<UiRuntime> runtime,
           SharedState state, GtkButton* back) {
    auto& added = windows_.emplace_back(
        std::make_unique<WindowPads>(grid, std::move(client), std::move(runtime), std::move(state), back));
    g_object_weak_ref(G_OBJECT(grid), on_grid_disposed, added.get());
    // A grid coming on screen or going shortens or lengthens the reading
    // gap at once.
    g_signal_connect(grid, "map", G_CALLBACK(on_grid_mapped_or_not), nullptr);
    g_signal_connect(grid, "unmap", G_CALLBACK(on_grid_mapped_or_not), nullptr);
    reschedule_if_needed();
  }

private:
  PadPoller() {
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) open(i);
    if (wake_fd_ >= 0) {
      wake_source_id_ = g_unix_fd_add(wake_fd_, G_IO_IN, on_wake, this);
      SDL_AddEventWatch(on_sdl_event, this);
    }
    schedule();
  }

  ~PadPoller() {
    if (source_id_ != 0) g_source_remove(source_id_);
    if (wake_source_id_ != 0) g_source_remove(wake_source_id_);
    // Before SDL goes: the thread asks it for input. No watch runs once it
    // is taken off, so the descriptor it writes to may close.
    files_.reset();
    if (wake_fd_ >= 0) {
      SDL_DelEventWatch(on_sdl_event, this);
      ::close(wake_fd_);
    }
    for (auto& [id, pad] : pads_) SDL_GameControllerClose(pad);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    // Only when nothing else in the process still uses SDL: SDL_Quit takes
    // everything down.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    instance_ = nullptr;
  }

  void open(int device_index) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    // SDL reports the pads present at start as attached too; open each once.
    if (id < 0 || pads_.contains(id) || !SDL_IsGameController(device_index)) return;
    if (SDL_GameController* pad = SDL_GameControllerOpen(device_index)) pads_.emplace(id, pad);
  }

  void close(SDL_JoystickID id) {
    if (auto found = pads_.find(id); found != pads_.end()) {
      SDL_GameControllerClose(found->second);
      pads_.erase(found);
    }
  }

  // The first open pad in SDL's device order, which is the order in which
  // they were attached.
  SDL_GameController* first_pad() const {
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      if (auto found = pads_.find(SDL_JoystickGetDeviceInstanceID(i)); found != pads_.end()) return found->second;
    }
    return nullptr;
  }

  bool grid_shown() const {
    for (const auto& window : windows_) {
      if (window->gone) continue;
      if (Ref<LauncherGrid> grid = window->grid.get(); grid && gtk_widget_get_mapped(GTK_WIDGET(grid.get()))) {
        return true;
      }
    }
    return false;
  }

  guint wanted_interval() const {
    return stick_pushed_ ? kStickPushedPollIntervalMs : kQuietPollIntervalMs;
  }

  // The files of the open pads, with the gap for the page shown. SDL's
  // virtual pads, which only code in this process can make, have none: they
  // are read when that code has SDL update them, or at the next poll.
  void watch_files() {
    std::vector<std::string> paths;
    bool unwatchable = false;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      if (!pads_.contains(SDL_JoystickGetDeviceInstanceID(i)) || SDL_JoystickIsVirtual(i)) continue;
      const char* path = SDL_GameControllerPathForIndex(i);
      if (path != nullptr && *path != '\0') paths.emplace_back(path);
      else unwatchable = true;
    }
    const auto gap = grid_shown() ? kGridGap : kOtherPageGap;
    if (paths == watched_ && unwatchable == watched_unwatchable_ && gap == watched_gap_) return;
    watched_ = paths;
    watched_unwatchable_ = unwatchable;
    watched_gap_ = gap;
    files_->watch(std::move(paths), gap, unwatchable);
  }

  void schedule() {
    interval_ms_ = wanted_interval();
    source_id_ = g_timeout_add(interval_ms_, poll, this);
    watch_files();
  }

  // Outside a poll only: a poll reschedules itself when it ends.
  void reschedule_if_needed() {
    if (handing_out_ || source_id_ == 0) return;
    if (wanted_interval() == interval_ms_) {
      watch_files();
      return;
    }
    g_source_remove(source_id_);
    schedule();
  }

  static void on_grid_mapped_or_not(GtkWidget*, gpointer) noexcept {
    if (instance_ != nullptr) instance_->reschedule_if_needed();
  }

  static gboolean poll(gpointer data) noexcept {
    auto& self = *static_cast<PadPoller*>(data);
    if (!self.take_input(&self.source_id_)) return G_SOURCE_REMOVE;
    if (self.wanted_interval() == self.interval_ms_) {
      self.watch_files();
      return G_SOURCE_CONTINUE;
    }
    self.schedule();
    return G_SOURCE_REMOVE;
  }

  // Runs on the thread that had SDL read the pads: the poller's own, or any
  // other that updates SDL, as a virtual pad's driver does.
  static int SDLCALL on_sdl_event(void* data, SDL_Event* event) noexcept {
    if (taking_input || !wakes(*event)) return 1;
    const std::uint64_t one = 1;
    (void)!::write(static_cast<PadPoller*>(data)->wake_fd_, &one, sizeof one);
    return 1;
  }

  // Input worth showing waits in SDL's queue: it is taken at once.
  static gboolean on_wake(gint fd, GIOCondition, gpointer data) noexcept {
    auto& self = *static_cast<PadPoller*>(data);
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
    }
    if (!self.take_input(&self.wake_source_id_)) return G_SOURCE_REMOVE;
    self.reschedule_if_needed();
    return G_SOURCE_CONTINUE;
  }

  // Hands the input waiting to every window. False when that ended the
  // last window, and with it the poller; `running` is the source this runs
  // from, which ends with it.
  bool take_input(guint* running) {
    auto& self = *this;
    // Strong references for the length of the poll: a grid's action may end
    // its window, and the input still goes to the others. Until they are
    // dropped again, a grid that goes only marks its window's share.
    self.handing_out_ = true;
    std::vector<std::pair<WindowPads*, Ref<LauncherGrid>>> targets;
    for (auto& window : self.windows_) {
      if (Ref<LauncherGrid> grid = window->grid.get()) targets.emplace_back(window.get(), std::move(grid));
    }

    SDL_Event event;
    taking_input = true;
    while (SDL_PollEvent(&event) == 1) {
      switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED: self.open(event.cdevice.which); break;
        case SDL_CONTROLLERDEVICEREMOVED: self.close(event.cdevice.which); break;
        case SDL_CONTROLLERBUTTONDOWN:
          hide_pointer_for_pad();
          for (auto& [window, grid] : targets) {
            if (!window->gone) window->press(grid.get(), event.cbutton.button);
          }
          break;
        default: break;
      }
    }
    taking_input = false;

    self.stick_pushed_ = false;
    if (SDL_GameController* pad = self.first_pad()) {
      const double x = normalised(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX));
      // SDL counts the vertical axis downwards; the navigation counts up.
      const double y = -normalised(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY));
      self.stick_pushed_ = std::abs(x) >= 0.5 || std::abs(y) >= 0.5;
      const auto now = util::StickNav::Clock::now();
      for (auto& [window, grid] : targets) {
        if (window->gone) continue;
        auto direction = window->stick.tick(now, x, y);
        if (direction && !window->error_page_back()) {
          const util::NavStep step = util::nav_step(*direction);
          launcher_grid_move_selection(grid.get(), step.dx, step.dy);
        }
      }
    }

    targets.clear();
    self.handing_out_ = false;
    std::erase_if(self.windows_, [](const auto& window) { return window->gone; });
    if (self.windows_.empty()) {
      *running = 0;
      delete &self;
      return false;
    }
    return true;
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
  std::map<SDL_JoystickID, SDL_GameController*> pads_;
  guint source_id_ = 0;
  guint interval_ms_ = 0;
  guint wake_source_id_ = 0;
  bool handing_out_ = false;
  bool stick_pushed_ = false;
  // Written by SDL's event watch, read by the main loop; -1 when the system
  // had no descriptor to give, and the polls then serve alone.
  const int wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::vector<std::string> watched_;
  bool watched_unwatchable_ = false;
  std::chrono::milliseconds watched_gap_{0};
  std::unique_ptr<PadFileWatch> files_ = std::make_unique<PadFileWatch>([] { SDL_JoystickUpdate(); });
};

}  // namespace

void setup_gamepad_input(LauncherGrid* grid, std::shared_ptr<const CommandClient> client,
                         std::shared_ptr<UiRuntime> runtime, SharedState state, GtkButton* back) {
  if (PadPoller* poller = PadPoller::get()) {
    poller->add(grid, std::move(client), std::move(runtime), std::move(state), back);
  }
}

}  // namespace quillarn::launcher
