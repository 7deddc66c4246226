/*
 * A Unix-socket server for tests. The constructor binds and listens, then starts an accept thread
 * that gives each accepted connection its own thread, which runs the handler on a FakeConnection.
 * Each line the handler reads is recorded with its connection's index. mutex_ guards everything
 * the threads share: stopping_, accepted_, open_fds_, connection_threads_ and received_. The
 * destructor sets stopping_, wakes the blocked reads and the accept poll, then joins every thread
 * before closing the listening socket and the stop pipe.
 */
#include "quillarn/testsupport/fake_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace quillarn::testsupport {
namespace {

// Must be called straight after the failing call, before anything else can change errno.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

// ---------------------------------------------------------- FakeConnection

std::optional<std::string> FakeConnection::read_line() {
  while (true) {
    auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      service_.record(index_, line);
      return line;
    }
    char chunk[4096];
    // With no complete line buffered, blocks until the peer sends more or closes.
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of stream or an error: a trailing line without a line feed is still returned and
    // recorded. For example, a buffer of "abc" when the peer closes gives "abc", then nullopt on
    // the next call.
    if (n <= 0) {
      if (buffer_.empty()) return std::nullopt;
      std::string line = std::move(buffer_);
      // A moved-from string is only in a valid but unspecified state, so it is emptied explicitly.
      buffer_.clear();
      service_.record(index_, line);
      return line;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool FakeConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than a SIGPIPE that
    // would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Short sends loop until every byte is out; any error or zero-byte send reports false.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The client sees end of stream while this side can still read.
void FakeConnection::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

// ------------------------------------------------------------- FakeService

FakeService::FakeService(Handler handler) : FakeService(std::move(handler), std::filesystem::path()) {}

FakeService::FakeService(Handler handler, std::filesystem::path socket_path)
    : handler_(std::move(handler)),
      socket_path_(socket_path.empty() ? dir_ / "quillarnd.sock" : std::move(socket_path)) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) fail("pipe2");
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = socket_path_.string();
  // The path needs room for its terminating NUL, so a path of exactly sizeof sun_path bytes is
  // rejected.
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
  if (::listen(listen_fd_, 64) != 0) fail("listen");
  // Started last: if any step above throws, no joinable thread exists yet, whose destructor would
  // otherwise call std::terminate.
  accept_thread_ = std::thread([this] { accept_loop(); });
}

FakeService::~FakeService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes handlers blocked in read(); the descriptors stay open until
    // their threads close them, so no number is reused under them.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // The byte wakes the accept thread's poll. The (void)! form silences the unused-result warning.
  char byte = 0;
  (void)!::write(stop_pipe_[1], &byte, 1);
  accept_thread_.join();
  // No new connection threads can start now.
  for (auto& t : connection_threads_) t.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void FakeService::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Once the stop byte arrives, the loop ends even if a connection is also waiting.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;

    std::lock_guard lock(mutex_);
    // stopping_ is checked under the same lock the destructor sets it with, so a connection
    // accepted after the sockets were shut down is closed here rather than left with a handler
    // nothing would wake.
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Indexes count from 0 in order of acceptance. accepted_ never goes down, unlike open_fds_.
    std::size_t index = accepted_++;
    open_fds_.push_back(fd);
    connection_threads_.emplace_back([this, fd, index] {
      {
        // The inner scope destroys the connection before its descriptor is closed.
        FakeConnection connection(*this, fd, index);
        handler_(connection);
      }
      std::lock_guard lock(mutex_);
      // Removed and closed under the lock, so the destructor's shutdown never reaches a descriptor
      // number that was closed and then reused.
      open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
      ::close(fd);
    });
  }
}

void FakeService::record(std::size_t connection, std::string line) {
  std::lock_guard lock(mutex_);
  received_.push_back({connection, std::move(line)});
}

std::vector<FakeService::ReceivedLine> FakeService::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t FakeService::connection_count() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::size_t FakeService::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_fds_.size();
}

// The request line is read, and so recorded, but otherwise ignored. A failed write is not
// reported.
FakeService::Handler FakeService::reply(std::string bytes) {
  return [bytes = std::move(bytes)](FakeConnection& connection) {
    connection.read_line();
    connection.write(bytes);
  };
}

}  // namespace quillarn::testsupport
