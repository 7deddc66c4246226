#include "app/sdl_pads.hpp"

#include "log/logging.hpp"

namespace quillarn::launcher {
namespace {

// Set once SDL failed to start: the launcher then runs without pads for the
// rest of the process rather than warning again for every window.
bool gamepads_unavailable = false;

// SDL's device list stays as it is while this lives: positions read under
// it name the same devices until it goes. SDL's lock is recursive, and
// SDL's own calls made under it take it again.
class JoystickLock {
public:
  JoystickLock() { SDL_LockJoysticks(); }
  ~JoystickLock() { SDL_UnlockJoysticks(); }
  JoystickLock(const JoystickLock&) = delete;
  JoystickLock& operator=(const JoystickLock&) = delete;
};

}  // namespace

std::unique_ptr<SdlPads> SdlPads::start() {
  if (gamepads_unavailable) return nullptr;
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
  std::unique_ptr<SdlPads> pads(new SdlPads());
  pads->open_new();
  return pads;
}

SdlPads::~SdlPads() {
  for (auto& [id, pad] : pads_) SDL_GameControllerClose(pad.controller);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  // Only when nothing else in the process still uses SDL: SDL_Quit takes
  // everything down.
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

void SdlPads::open_new() {
  JoystickLock lock;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id < 0 || pads_.contains(id) || !SDL_IsGameController(i)) continue;
    SDL_GameController* controller = SDL_GameControllerOpen(i);
    if (controller == nullptr) continue;
    Pad pad{controller, {}};
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
      pad.held_since_open[static_cast<std::size_t>(b)] =
          SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(b)) == 1;
    }
    pads_.emplace(id, pad);
  }
}

void SdlPads::close(SDL_JoystickID id) {
  if (auto found = pads_.find(id); found != pads_.end()) {
    SDL_GameControllerClose(found->second.controller);
    pads_.erase(found);
  }
}

SDL_GameController* SdlPads::first() const {
  JoystickLock lock;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (auto found = pads_.find(SDL_JoystickGetDeviceInstanceID(i)); found != pads_.end()) {
      return found->second.controller;
    }
  }
  return nullptr;
}

SdlPads::Files SdlPads::files() const {
  Files files;
  JoystickLock lock;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (!pads_.contains(SDL_JoystickGetDeviceInstanceID(i)) || SDL_JoystickIsVirtual(i)) continue;
    // SDL may free the text once the lock goes: copied here.
    const char* path = SDL_GameControllerPathForIndex(i);
    if (path != nullptr && *path != '\0') files.paths.emplace_back(path);
    else files.unwatchable = true;
  }
  return files;
}

bool SdlPads::take_press(SDL_JoystickID id, Uint8 button) {
  auto found = pads_.find(id);
  // A pad already closed again: what it sent before it went is stale.
  if (found == pads_.end() || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
  return !found->second.held_since_open[button];
}

void SdlPads::take_release(SDL_JoystickID id, Uint8 button) {
  auto found = pads_.find(id);
  if (found != pads_.end() && button < SDL_CONTROLLER_BUTTON_MAX) found->second.held_since_open[button] = false;
}

}  // namespace quillarn::launcher
