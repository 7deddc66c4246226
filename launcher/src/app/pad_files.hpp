#pragma once

// Waits on the device files of the pads, on a thread of its own, so that a
// press is read the moment it happens and a pad lying still costs no
// wake-up at all: reading a pad every few milliseconds instead costs more,
// on a small machine, than an idle launcher may.

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillarn::launcher {

// Calls `on_input`, on its own thread, whenever one of the files it was
// given has something to read, and then waits at least the gap it was
// given before it looks again, so that a pad that reports all the time, as
// some do every few milliseconds, wakes it no more often than that.
// Each file is opened a second time, read only and without blocking, and
// what waits in it is read and thrown away: the kernel keeps a queue for
// every open file of an input device, so this takes nothing from the
// pad's own reader, which `on_input` is there to run. A pad with no file
// to wait on is read the old way: while there is one, `on_input` is also
// called every gap. A file that can't be opened counts as such a
// pad; one that reports an error or its end (its pad unplugged) is left
// alone until the next `watch`.
class PadFileWatch {
public:
  // How the thread waits: poll(2) unless a test gives a clock of its own
  // for the gaps. Each wait includes the watch's own control descriptor,
  // first; a timeout of -1 waits for input alone.
  using Wait = std::function<int(pollfd* fds, nfds_t count, int timeout_ms)>;

  explicit PadFileWatch(std::function<void()> on_input, Wait wait = ::poll);
  // Stops the thread: `on_input` is not called after this returns.
  ~PadFileWatch();
  PadFileWatch(const PadFileWatch&) = delete;
  PadFileWatch& operator=(const PadFileWatch&) = delete;

  // The files to wait on from now, the gap, and whether a pad without a
  // file is to be read too; no file and no such pad stops the reading.
  void watch(std::vector<std::string> paths, std::chrono::milliseconds gap, bool unwatchable_pad = false);

  // How many of the files given last are open now; for tests.
  [[nodiscard]] std::size_t open_count() const;

private:
  void run();
  void wake() const;

  const std::function<void()> on_input_;
  const Wait wait_;
  // Readable when `wanted_` changed or the thread is to stop.
  const int control_fd_;
  mutable std::mutex mutex_;
  std::vector<std::string> wanted_;
  std::chrono::milliseconds gap_{0};
  bool unwatchable_pad_ = false;
  std::uint64_t generation_ = 0;
  std::size_t open_count_ = 0;
  bool stop_ = false;
  // Last, so that it starts once the rest is made.
  std::thread thread_;
};

}  // namespace quillarn::launcher
