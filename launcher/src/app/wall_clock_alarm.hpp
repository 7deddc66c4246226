#pragma once

// A wake-up at a moment of the wall clock, on the GLib main loop. GLib's
// own timeouts count on the monotonic clock, which stands still while the
// machine sleeps: one set for midnight before a suspend would come hours
// late after it. This one follows the wall clock itself (a timerfd on
// CLOCK_REALTIME): it rings at the moment, at once on resume when the
// moment went by in the sleep, and also when the clock is set (by hand, or
// stepped by time synchronisation), so that the owner can look again.

#include <glib.h>

#include <functional>
#include <optional>

#include "quillarn/util/time.hpp"

namespace quillarn::launcher {

class WallClockAlarm {
public:
  // `ring` runs on the thread-default main context of the thread that
  // first sets the alarm; it must not throw, and it may set the alarm
  // again.
  explicit WallClockAlarm(std::function<void()> ring);
  ~WallClockAlarm();
  WallClockAlarm(const WallClockAlarm&) = delete;
  WallClockAlarm& operator=(const WallClockAlarm&) = delete;

  // Rings once at `at`, or as soon as the main loop runs when `at` is past;
  // replaces the moment set before, and nothing disarms it. The descriptor is
  // made on the first moment set, so that an owner that never needs one
  // keeps none. False when the system refused the timer (the owner then
  // stays right until the next change it is told of).
  bool set(std::optional<util::Timestamp> at);

private:
  static gboolean on_ready(gint fd, GIOCondition condition, gpointer self) noexcept;

  std::function<void()> ring_;
  int fd_ = -1;
  // Held, so that it is destroyed on the context it was attached to.
  GSource* source_ = nullptr;
};

}  // namespace quillarn::launcher
