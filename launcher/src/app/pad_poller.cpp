#include "app/pad_poller.hpp"

#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace quillarn::launcher {
namespace {

// A pad that reports all the time is read no more often than every 8 ms
// while a grid shows, and every 50 ms otherwise (the session page, where
// only Mode acts, needs no more); a real pad without a file SDL can name
// is read that often too.
constexpr auto kGridGap = std::chrono::milliseconds(8);
constexpr auto kOtherPageGap = std::chrono::milliseconds(50);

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

}  // namespace

PadReader::PadReader(PadInputSink& sink, PadPollIntervals intervals)
    : sink_(sink),
      intervals_(intervals),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      files_(std::make_unique<PadFileWatch>([] { SDL_JoystickUpdate(); })) {
  if (wake_fd_ >= 0) {
    wake_id_ = g_unix_fd_add(wake_fd_, G_IO_IN, on_wake, this);
    SDL_AddEventWatch(on_sdl_event, this);
  }
  schedule();
}

PadReader::~PadReader() {
  if (poll_id_ != 0) g_source_remove(poll_id_);
  if (wake_id_ != 0) g_source_remove(wake_id_);
  // Before SDL goes: the thread asks it for input. No watch runs once it
  // is taken off, so the descriptor it writes to may close.
  files_.reset();
  if (wake_fd_ >= 0) {
    SDL_DelEventWatch(on_sdl_event, this);
    ::close(wake_fd_);
  }
}

guint PadReader::wanted_interval() const {
  return sink_.stick_pushed() ? intervals_.stick_pushed_ms : intervals_.quiet_ms;
}

void PadReader::schedule() {
  interval_ms_ = wanted_interval();
  poll_id_ = interval_ms_ != 0 ? g_timeout_add(interval_ms_, on_poll, this) : 0;
  watch_files();
}

// The files of the open pads, with the gap for the page shown.
void PadReader::watch_files() {
  SdlPads::Files files = sink_.files();
  const auto gap = sink_.grid_shown() ? kGridGap : kOtherPageGap;
  if (files == watched_ && gap == watched_gap_) return;
  watched_ = files;
  watched_gap_ = gap;
  files_->watch(std::move(files.paths), gap, files.unwatchable);
}

void PadReader::reschedule() {
  if (taking_) return;
  if (wanted_interval() == interval_ms_) {
    watch_files();
    return;
  }
  if (poll_id_ != 0) g_source_remove(poll_id_);
  schedule();
}

bool PadReader::take_input() {
  taking_ = true;
  taking_input = true;
  const bool alive = sink_.take_input();
  taking_input = false;
  if (!alive) return false;
  taking_ = false;
  return true;
}

gboolean PadReader::on_poll(gpointer data) noexcept {
  auto& self = *static_cast<PadReader*>(data);
  if (!self.take_input()) return G_SOURCE_REMOVE;
  if (self.wanted_interval() == self.interval_ms_) {
    self.watch_files();
    return G_SOURCE_CONTINUE;
  }
  // This source ends by returning; the new one replaces it.
  self.poll_id_ = 0;
  self.schedule();
  return G_SOURCE_REMOVE;
}

// Runs on the thread that had SDL read the pads: the reader's own, or any
// other that updates SDL, as a virtual pad's driver does.
int SDLCALL PadReader::on_sdl_event(void* data, SDL_Event* event) noexcept {
  if (taking_input || !wakes(*event)) return 1;
  const std::uint64_t one = 1;
  (void)!::write(static_cast<PadReader*>(data)->wake_fd_, &one, sizeof one);
  return 1;
}

// Input worth showing waits in SDL's queue: it is taken at once.
gboolean PadReader::on_wake(gint fd, GIOCondition, gpointer data) noexcept {
  auto& self = *static_cast<PadReader*>(data);
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
  }
  if (!self.take_input()) return G_SOURCE_REMOVE;
  self.reschedule();
  return G_SOURCE_CONTINUE;
}

}  // namespace quillarn::launcher
