#pragma once

// When the main loop reads the pads. SDL reads a pad only when it is
// asked to: a thread of the poller's own waits on the pads' device files
// (PadFileWatch) and asks SDL to read them the moment one has input; SDL's
// event watch then wakes the main loop, through an eventfd, for a press, a
// pad coming or going, or a pushed stick. A press thus shows as soon as a
// key's would, and a pad lying still costs nothing. The main loop also
// polls on a timer of its own: often while the stick is pushed, for its
// repeats, and otherwise only now and then, to take what wakes nothing
// (releases, small stick moves), to read SDL's virtual pads and to find a
// pad being plugged in.

#include <glib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/pad_files.hpp"
#include "app/sdl_pads.hpp"

namespace quillarn::launcher {

// The main loop's own poll, in milliseconds; 0 for none. The quiet one is
// there only to take what wakes nothing: a test that switches it off sees
// whether what should wake the main loop does.
struct PadPollIntervals {
  guint stick_pushed_ms = 16;
  guint quiet_ms = 250;
};

// What the reader hands the input to.
class PadInputSink {
public:
  // Takes what waits in SDL's queue and reads the stick. False when that
  // ended the last window: the sink has deleted the reader then, and the
  // reader touches nothing of its own on the way out.
  virtual bool take_input() = 0;
  // Whether a grid is on screen: pads are read more often then.
  [[nodiscard]] virtual bool grid_shown() const = 0;
  // Whether the stick was pushed at the last input taken.
  [[nodiscard]] virtual bool stick_pushed() const = 0;
  // The open pads' files.
  [[nodiscard]] virtual SdlPads::Files files() const = 0;

protected:
  ~PadInputSink() = default;
};

class PadReader {
public:
  PadReader(PadInputSink& sink, PadPollIntervals intervals);
  ~PadReader();
  PadReader(const PadReader&) = delete;
  PadReader& operator=(const PadReader&) = delete;

  // The page or the pads changed: the reading gap and the main loop's
  // poll follow at once. Not while the sink takes input: the reader
  // catches up on its own when that ends.
  void reschedule();

private:
  static gboolean on_poll(gpointer data) noexcept;
  static gboolean on_wake(gint fd, GIOCondition, gpointer data) noexcept;
  static int SDLCALL on_sdl_event(void* data, SDL_Event* event) noexcept;

  [[nodiscard]] guint wanted_interval() const;
  void schedule();
  void watch_files();
  bool take_input();

  PadInputSink& sink_;
  const PadPollIntervals intervals_;
  guint poll_id_ = 0;
  guint interval_ms_ = 0;
  guint wake_id_ = 0;
  bool taking_ = false;
  // Written by SDL's event watch, read by the main loop; -1 when the system
  // had no descriptor to give, and the polls then serve alone.
  const int wake_fd_;
  SdlPads::Files watched_;
  std::chrono::milliseconds watched_gap_{-1};
  std::unique_ptr<PadFileWatch> files_;
};

}  // namespace quillarn::launcher
