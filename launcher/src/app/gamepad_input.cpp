#include "app/gamepad_input.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "app/actions.hpp"
#include "gobject/refs.hpp"
#include "log/logging.hpp"
#include "quillarn/util/gamepad_nav.hpp"

namespace quillarn::launcher {
namespace {

// A frame's time while a pad is open, so that the stick's repeat and the
// D-pad feel immediate. With no pad the poll only looks for one being
// plugged in, which a quarter of a second is quick enough for; polling at
// the fast rate then would cost the idle launcher more CPU than everything
// else it does.
constexpr guint kPadPollIntervalMs = 16;
constexpr guint kNoPadPollIntervalMs = 250;

// Set once SDL failed to start: the launcher then runs without pads for the
// rest of the process rather than warning again for every window.
bool gamepads_unavailable = false;

// Everything one window's poll owns. It lives as long as the grid and is
// freed when the grid is disposed; the timeout source it runs on is
// replaced whenever the poll interval changes.
struct GamepadPoller {
  GamepadPoller(LauncherGrid* grid, std::shared_ptr<const CommandClient> client, std::shared_ptr<UiRuntime> runtime,
                SharedState state)
      : grid(grid), client(std::move(client)), runtime(std::move(runtime)),
        state(std::move(state)) {}

  ~GamepadPoller() {
    if (source_id != 0) g_source_remove(source_id);
    for (auto& [id, pad] : pads) SDL_GameControllerClose(pad);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    // Only when no other window still uses SDL: SDL_Quit takes everything down.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  }

  GamepadPoller(const GamepadPoller&) = delete;
  GamepadPoller& operator=(const GamepadPoller&) = delete;

  void open(int device_index) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    // SDL reports the pads present at start as attached too; open each once.
    if (id < 0 || pads.contains(id) || !SDL_IsGameController(device_index)) return;
    if (SDL_GameController* pad = SDL_GameControllerOpen(device_index)) pads.emplace(id, pad);
  }

  void close(SDL_JoystickID id) {
    if (auto found = pads.find(id); found != pads.end()) {
      SDL_GameControllerClose(found->second);
      pads.erase(found);
    }
  }

  // The first open pad in SDL's device order, which is the order in which
  // they were attached.
  SDL_GameController* first_pad() const {
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      if (auto found = pads.find(SDL_JoystickGetDeviceInstanceID(i)); found != pads.end()) return found->second;
    }
    return nullptr;
  }

  void press(LauncherGrid* on, std::uint8_t button) const {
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

  // Polls at the rate that suits whether a pad is open.
  void schedule() {
    interval_ms = pads.empty() ? kNoPadPollIntervalMs : kPadPollIntervalMs;
    source_id = g_timeout_add(interval_ms, poll, this);
  }

  static gboolean poll(gpointer data) noexcept {
    auto& self = *static_cast<GamepadPoller*>(data);
    Ref<LauncherGrid> grid = self.grid.get();
    if (!grid) {
      self.source_id = 0;
      return G_SOURCE_REMOVE;
    }

    SDL_Event event;
    while (SDL_PollEvent(&event) == 1) {
      switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED: self.open(event.cdevice.which); break;
        case SDL_CONTROLLERDEVICEREMOVED: self.close(event.cdevice.which); break;
        case SDL_CONTROLLERBUTTONDOWN: self.press(grid.get(), event.cbutton.button); break;
        default: break;
      }
    }

    if (SDL_GameController* pad = self.first_pad()) {
      const double x = normalised(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX));
      // SDL counts the vertical axis downwards; the navigation counts up.
      const double y = -normalised(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY));
      if (auto direction = self.stick.tick(util::StickNav::Clock::now(), x, y)) {
        const util::NavStep step = util::nav_step(*direction);
        launcher_grid_move_selection(grid.get(), step.dx, step.dy);
      }
    }

    const guint wanted = self.pads.empty() ? kNoPadPollIntervalMs : kPadPollIntervalMs;
    if (wanted == self.interval_ms) return G_SOURCE_CONTINUE;
    self.schedule();
    return G_SOURCE_REMOVE;
  }

  static double normalised(Sint16 value) noexcept { return std::clamp(value / 32767.0, -1.0, 1.0); }

  // The grid went away: stop polling now rather than at the next tick, so
  // that SDL is let go with the window.
  static void on_grid_disposed(gpointer data, GObject*) noexcept { delete static_cast<GamepadPoller*>(data); }

  WeakRef<LauncherGrid> grid;
  std::shared_ptr<const CommandClient> client;
  std::shared_ptr<UiRuntime> runtime;
  SharedState state;
  util::StickNav stick;
  std::map<SDL_JoystickID, SDL_GameController*> pads;
  guint source_id = 0;
  guint interval_ms = 0;
};

}  // namespace

void setup_gamepad_input(LauncherGrid* grid, std::shared_ptr<const CommandClient> client,
                         std::shared_ptr<UiRuntime> runtime, SharedState state) {
  if (gamepads_unavailable) return;
  // SDL would otherwise turn SIGINT and SIGTERM into a quit event that
  // nobody here reads, and the launcher would no longer end on them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The focused window is GTK's, never SDL's; without this SDL would drop
  // pad input whenever it believes its own (absent) window lacks focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    gamepads_unavailable = true;
    logger(kAppTarget)->warn("Gamepad input unavailable error={}", escape_control_characters(SDL_GetError()));
    return;
  }

  auto* poller = new GamepadPoller(grid, std::move(client), std::move(runtime), std::move(state));
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) poller->open(i);
  g_object_weak_ref(G_OBJECT(grid), GamepadPoller::on_grid_disposed, poller);
  poller->schedule();
}

}  // namespace quillarn::launcher
