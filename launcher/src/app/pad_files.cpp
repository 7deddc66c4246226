#include "app/pad_files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

namespace quillarn::launcher {
namespace {

// Reads what waits in `fd` and throws it away. False when the file has
// ended or failed (a pad unplugged reads as an error), so that it is not
// waited on again.
bool drain(int fd) {
  char buffer[4096];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) continue;
    if (count < 0 && errno == EINTR) continue;
    return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

PadFileWatch::PadFileWatch(std::function<void()> on_input, Wait wait)
    : on_input_(std::move(on_input)),
      wait_(std::move(wait)),
      control_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { run(); }) {}

PadFileWatch::~PadFileWatch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake();
  thread_.join();
  if (control_fd_ >= 0) ::close(control_fd_);
}

void PadFileWatch::watch(std::vector<std::string> paths, std::chrono::milliseconds gap, bool unwatchable_pad) {
  {
    std::lock_guard lock(mutex_);
    wanted_ = std::move(paths);
    gap_ = gap;
    unwatchable_pad_ = unwatchable_pad;
    ++generation_;
  }
  wake();
}

std::size_t PadFileWatch::open_count() const {
  std::lock_guard lock(mutex_);
  return open_count_;
}

void PadFileWatch::wake() const {
  const std::uint64_t one = 1;
  if (control_fd_ >= 0) (void)!::write(control_fd_, &one, sizeof one);
}

void PadFileWatch::run() {
  // Without a control descriptor the thread could neither learn of new
  // files nor be stopped while it waits: it waits on nothing then, and the
  // pads are read by whoever else reads them.
  if (control_fd_ < 0) return;
  // Each wanted path with its descriptor, -1 when it could not be opened
  // or once it reported its end.
  std::map<std::string, int> files;
  // Whether a pad is read on a timer too.
  bool timed = false;
  int gap_ms = 0;
  auto close_all = [&] {
    for (auto& [path, fd] : files) {
      if (fd >= 0) ::close(fd);
    }
    files.clear();
  };
  std::uint64_t seen = ~std::uint64_t{0};
  std::vector<pollfd> waits;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      if (generation_ != seen) {
        seen = generation_;
        gap_ms = static_cast<int>(gap_.count());
        close_all();
        timed = unwatchable_pad_;
        for (const auto& path : wanted_) {
          if (files.contains(path)) continue;
          const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          files.emplace(path, fd);
          timed = timed || fd < 0;
        }
      }
      open_count_ = 0;
      for (const auto& [path, fd] : files) open_count_ += fd >= 0 ? 1 : 0;
    }

    waits.assign(1, pollfd{control_fd_, POLLIN, 0});
    for (const auto& [path, fd] : files) {
      if (fd >= 0) waits.push_back(pollfd{fd, POLLIN, 0});
    }
    const int ready = wait_(waits.data(), waits.size(), timed ? gap_ms : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      on_input_();
      continue;
    }
    if ((waits[0].revents & POLLIN) != 0) {
      (void)drain(control_fd_);
      continue;
    }

    bool input = false;
    for (std::size_t i = 1; i < waits.size(); ++i) {
      const short revents = waits[i].revents;
      if (revents == 0) continue;
      bool open = (revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
      if ((revents & POLLIN) != 0) {
        input = true;
        open = drain(waits[i].fd) && open;
      }
      if (open) continue;
      // Unplugged: the file would report that on every wait from now on.
      for (auto& [path, fd] : files) {
        if (fd == waits[i].fd) {
          ::close(fd);
          fd = -1;
        }
      }
    }
    if (!input) continue;
    on_input_();
    // The gap, cut short only by a change of files or the stop.
    pollfd control{control_fd_, POLLIN, 0};
    (void)wait_(&control, 1, gap_ms);
  }
  close_all();
}

}  // namespace quillarn::launcher
