#include "quillarn/util/watch.hpp"

#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace quillarn::util::watch_detail {

Result<int, std::error_code> open_notify_fd() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return Unexpected{std::error_code(errno, std::system_category())};
  return fd;
}

void signal_notify_fd(int fd) noexcept {
  std::uint64_t one = 1;
  // The only failure of a non-blocking eventfd write is a counter about to
  // overflow, and then the descriptor is readable already.
  [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
}

void drain_notify_fd(int fd) noexcept {
  std::uint64_t count = 0;
  // One read resets the counter; EAGAIN means there was nothing to drain.
  [[maybe_unused]] auto got = ::read(fd, &count, sizeof count);
}

void close_notify_fd(int fd) noexcept { ::close(fd); }

}  // namespace quillarn::util::watch_detail
