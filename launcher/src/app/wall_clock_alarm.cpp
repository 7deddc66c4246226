#include "app/wall_clock_alarm.hpp"

#include <glib-unix.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace quillarn::launcher {

WallClockAlarm::WallClockAlarm(std::function<void()> ring) : ring_(std::move(ring)) {}

WallClockAlarm::~WallClockAlarm() {
  if (source_ != nullptr) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  if (fd_ >= 0) close(fd_);
}

bool WallClockAlarm::set(std::optional<util::Timestamp> at) {
  if (fd_ < 0) {
    if (!at) return true;
    fd_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) return false;
    source_ = g_unix_fd_source_new(fd_, G_IO_IN);
    g_source_set_callback(source_, G_SOURCE_FUNC(on_ready), this, nullptr);
    g_source_attach(source_, g_main_context_get_thread_default());
  }
  itimerspec when{};
  if (at) {
    when.it_value.tv_sec = static_cast<time_t>(at->secs().time_since_epoch().count());
    when.it_value.tv_nsec = static_cast<long>(at->subsec_nanos());
    // A zero value would disarm the timer instead of ringing at once.
    if (when.it_value.tv_sec <= 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  }
  // Cancelled when the clock is set, so that a moment computed from the
  // old time is looked at again.
  return timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) == 0;
}

gboolean WallClockAlarm::on_ready(gint fd, GIOCondition, gpointer data) noexcept {
  auto* self = static_cast<WallClockAlarm*>(data);
  std::uint64_t expirations = 0;
  // ECANCELED: the clock was set; the owner's moments are worth a new
  // look as much as when the timer expires. EAGAIN: nothing happened after
  // all (the timer was set anew before the loop got here).
  const ssize_t got = read(fd, &expirations, sizeof expirations);
  if (got < 0 && errno != ECANCELED) return G_SOURCE_CONTINUE;
  if (got < 0) {
    // A cancelled timer stays readable until it is set again: the owner
    // may not set it, and the loop must not spin on it.
    const itimerspec off{};
    timerfd_settime(fd, 0, &off, nullptr);
  }
  self->ring_();
  return G_SOURCE_CONTINUE;
}

}  // namespace quillarn::launcher
