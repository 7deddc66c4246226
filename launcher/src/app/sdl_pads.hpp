#pragma once

// SDL's game controller layer as the launcher uses it: started once for
// the process, the pads it has opened, and every walk of SDL's device
// list. SDL reads the pads on the poller's own thread too
// (SDL_JoystickUpdate), which may add or remove devices and shift the
// positions of the others: every walk here holds SDL's joystick lock, and
// copies what must outlive it. GTK main thread only.

#include <SDL.h>

#include <bitset>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillarn::launcher {

class SdlPads {
public:
  // Starts SDL's game controller subsystem; nullptr when it can't, after
  // the WARN "Gamepad input unavailable" that is logged once per process:
  // once SDL failed, later calls give nullptr without trying again.
  static std::unique_ptr<SdlPads> start();

  // Closes the pads and lets SDL go.
  ~SdlPads();
  SdlPads(const SdlPads&) = delete;
  SdlPads& operator=(const SdlPads&) = delete;

  // Opens every game controller that SDL lists and that is not open yet.
  // Called for each pad SDL reports attached: the device position that
  // such a report names may point at another pad by the time it is read,
  // so the whole list is walked and each pad is known by its instance.
  void open_new();

  // The pad SDL reported gone.
  void close(SDL_JoystickID id);

  // The first open pad in SDL's device order, which is the order in which
  // they were attached; nullptr when there is none.
  [[nodiscard]] SDL_GameController* first() const;

  // The device files of the open pads, and whether an open pad has none
  // that SDL names. SDL's virtual pads, which only code in this process
  // can make, are read when that code has SDL update them and count as
  // neither.
  struct Files {
    std::vector<std::string> paths;
    bool unwatchable = false;
    bool operator==(const Files&) const = default;
  };
  [[nodiscard]] Files files() const;

  // A press of `button` reported by pad `id`: false when the button has
  // been held since SDL opened the pad (SDL may report such a button as
  // pressed then, or only show it down), so that a button held while a pad
  // is plugged in, or since before the launcher started, counts as a
  // press only once it has come up and gone down again.
  bool take_press(SDL_JoystickID id, Uint8 button);
  void take_release(SDL_JoystickID id, Uint8 button);

private:
  SdlPads() = default;

  struct Pad {
    SDL_GameController* controller = nullptr;
    std::bitset<SDL_CONTROLLER_BUTTON_MAX> held_since_open;
  };
  std::map<SDL_JoystickID, Pad> pads_;
};

}  // namespace quillarn::launcher
