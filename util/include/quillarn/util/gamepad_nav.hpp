#pragma once

// Turns an analog stick into the discrete moves of the launcher grid, with
// the auto-repeat a held key would give: one move at once, another after
// 400 ms, then one every 120 ms. The caller passes the time in, so the
// repeat is the same whatever clock (or test) drives it.

#include <chrono>
#include <cstdint>
#include <optional>

namespace quillarn::util {

enum class NavDirection { Up, Down, Left, Right };

// The grid steps of a direction: dx to the right, dy downwards.
struct NavStep {
  int dx;
  int dy;
  friend bool operator==(const NavStep&, const NavStep&) = default;
};

[[nodiscard]] NavStep nav_step(NavDirection direction) noexcept;

// The repeat state of one stick. A plain value; its fields are open so that
// it can be looked at and set up like any other value.
struct StickNav {
  using Clock = std::chrono::steady_clock;

  static constexpr double kDeadZone = 0.5;
  static constexpr std::chrono::milliseconds kFirstRepeat{400};
  static constexpr std::chrono::milliseconds kNextRepeats{120};

  std::optional<NavDirection> last_direction;  // none while the stick rests
  std::uint32_t repeat_count = 0;              // moves since the push began; saturates
  std::optional<Clock::time_point> last_fire;

  // One poll of the stick: `x` positive to the right, `y` positive when
  // pushed up, each -1..+1. Returns the move to make now, if any.
  std::optional<NavDirection> tick(Clock::time_point now, double x, double y) noexcept;
};

}  // namespace quillarn::util
