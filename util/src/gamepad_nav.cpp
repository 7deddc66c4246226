#include "quillarn/util/gamepad_nav.hpp"

#include <cmath>
#include <limits>

namespace quillarn::util {

NavStep nav_step(NavDirection direction) noexcept {
  switch (direction) {
    case NavDirection::Up: return {0, -1};
    case NavDirection::Down: return {0, 1};
    case NavDirection::Left: return {-1, 0};
    case NavDirection::Right: return {1, 0};
  }
  return {0, 0};
}

std::optional<NavDirection> StickNav::tick(Clock::time_point now, double x, double y) noexcept {
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  if (ax < kDeadZone && ay < kDeadZone) {
    if (last_direction) {
      last_direction.reset();
      repeat_count = 0;
      last_fire.reset();
    }
    return std::nullopt;
  }

  // An exact diagonal counts as horizontal, so that every push outside the
  // dead zone has exactly one direction.
  const NavDirection direction =
      ax < ay ? (y > 0 ? NavDirection::Up : NavDirection::Down) : (x > 0 ? NavDirection::Right : NavDirection::Left);

  if (direction != last_direction) {
    last_direction = direction;
    repeat_count = 0;
  } else if (last_fire && repeat_count != 0) {
    // A clock that reads earlier than the last move counts as no time passed.
    const auto elapsed = now > *last_fire ? now - *last_fire : Clock::duration::zero();
    const auto wait = repeat_count == 1 ? Clock::duration(kFirstRepeat) : Clock::duration(kNextRepeats);
    if (elapsed < wait) return std::nullopt;
  }

  if (repeat_count != std::numeric_limits<std::uint32_t>::max()) ++repeat_count;
  last_fire = now;
  return direction;
}

}  // namespace quillarn::util
