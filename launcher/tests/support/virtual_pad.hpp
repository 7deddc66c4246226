#pragma once

// A virtual game controller with the standard layout, for the tests that
// drive a launcher window with a pad. Its buttons and axes go through SDL's
// own event queue and controller mapping as a real pad's do. A virtual pad
// has no device file for the poller to wait on: each change has SDL read
// it at once, as the poller's thread does when a real pad's file has
// input, and then waits until SDL's state shows it and, for a press, until
// the poller has taken it from SDL's queue. Attach it once the poller runs
// (SDL's controller subsystem is up).

#include <SDL.h>
#include <gtest/gtest.h>

#include "quillarn/testsupport/gtk.hpp"

namespace quillarn::launcher::test_support {

class VirtualPad {
public:
  VirtualPad() {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    EXPECT_GE(index, 0) << SDL_GetError();
    joystick_ = SDL_JoystickOpen(index);
    EXPECT_NE(joystick_, nullptr) << SDL_GetError();
  }
  ~VirtualPad() {
    if (joystick_ == nullptr) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
    SDL_JoystickClose(joystick_);
    // The poller's thread has SDL read the pads, which may change the list.
    SDL_LockJoysticks();
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
    SDL_UnlockJoysticks();
  }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  void set_button(SDL_GameControllerButton button, bool down) {
    wait_until_opened();
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0), 0) << SDL_GetError();
    SDL_JoystickUpdate();
    ASSERT_TRUE(testsupport::gtk::wait_until([&] {
      return SDL_JoystickGetButton(joystick_, button) == (down ? 1 : 0) &&
             !(down && SDL_HasEvent(SDL_CONTROLLERBUTTONDOWN));
    }));
  }
  void press(SDL_GameControllerButton button) {
    set_button(button, true);
    set_button(button, false);
  }
  // Holds `button` down before the poller has opened the pad, as a child
  // holds a button while plugging the pad in; then waits until the poller
  // has opened it. Only before the main loop has run since the pad came.
  void hold_before_opened(SDL_GameControllerButton button) {
    ASSERT_FALSE(opened()) << "the poller opened the pad already";
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick_, button, 1), 0) << SDL_GetError();
    SDL_JoystickUpdate();
    wait_until_opened();
  }
  [[nodiscard]] bool opened() const {
    return SDL_GameControllerFromInstanceID(SDL_JoystickInstanceID(joystick_)) != nullptr;
  }
  void set_axis(SDL_GameControllerAxis axis, Sint16 value) {
    wait_until_opened();
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick_, axis, value), 0) << SDL_GetError();
    SDL_JoystickUpdate();
    ASSERT_TRUE(testsupport::gtk::wait_until([&] { return SDL_JoystickGetAxis(joystick_, axis) == value; }));
  }

private:
  // Input that reaches SDL before the poller has opened the pad as a game
  // controller comes out as the joystick events that the poller ignores.
  void wait_until_opened() {
    ASSERT_TRUE(testsupport::gtk::wait_until([&] { return opened(); }));
  }

  SDL_Joystick* joystick_ = nullptr;
};

}  // namespace quillarn::launcher::test_support
