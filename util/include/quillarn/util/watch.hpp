#pragma once

// A single-value watch cell: writers replace one value, readers learn that it
// changed and copy whatever is newest.
//
//   auto [tx, rx] = make_watch<State>(State{});
//   tx.set(next);                 // any thread
//   rx.wait_changed();            // another thread blocks until a newer value
//   State seen = rx.read();       // copies the newest value, marks it seen
//
// Rules the launcher relies on:
// - The cell holds exactly one value. Each `set` stores the new value,
//   advances the version and wakes every waiting reader. Nothing compares the
//   old and new values: storing an equal value wakes the readers all the same.
// - A reader only ever sees the newest value. Values replaced before a reader
//   looks are never seen by it; two quick `set`s may show up as one change.
// - `set` holds the exclusive lock only for the swap: the new value is built
//   by the caller and the old one is destroyed after the lock is released.
//   Readers hold the shared lock only while copying.
//
// Each reader remembers the version it last read. Copying a reader copies
// that position, so a copy taken from a reader that never read reports every
// change made since the cell was created.
//
// Waking a GLib main loop: a reader can hand out an eventfd (`notify_fd`)
// that becomes readable whenever a value it has not read is stored. The GUI
// watches it with a GLib unix fd source and, when woken, calls
// `read_if_changed`, which empties the eventfd and returns the newest value
// if there is one the reader hasn't seen. The eventfd may occasionally be
// readable with nothing new (a `set` racing a read); `read_if_changed` then
// returns nullopt and the next `set` makes it readable again, so no change is
// ever missed and the source never spins. util stays free of GLib: all the GUI
// needs is a file descriptor.
//
// A reader object belongs to one thread at a time (its position and eventfd
// are not synchronised); give each thread its own copy. Senders may be shared
// freely.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "quillarn/util/result.hpp"

namespace quillarn::util {

namespace watch_detail {

// eventfd helpers; the system headers stay in watch.cpp.
Result<int, std::error_code> open_notify_fd();
void signal_notify_fd(int fd) noexcept;
void drain_notify_fd(int fd) noexcept;
void close_notify_fd(int fd) noexcept;

template <class T>
class Cell {
public:
  template <class... Args>
  explicit Cell(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Takes the new value by reference: the caller's object ends up holding
  // the old value, which it releases after the lock is gone.
  void replace(T& value) {
    replace_if([](const T&) { return true; }, value);
  }

  // The same, only when `wanted` holds for the value the cell holds, tested
  // under the same lock as the swap; false (and `value` untouched) when not.
  template <class Pred>
  bool replace_if(Pred&& wanted, T& value) {
    {
      std::unique_lock lock(value_mutex_);
      if (!wanted(std::as_const(value_))) return false;
      using std::swap;
      swap(value_, value);
      version_.fetch_add(1);
    }
    // Taking notify_mutex_ after the version moved is what keeps a waiter
    // from missing the change between testing the version and sleeping.
    {
      std::lock_guard lock(notify_mutex_);
      for (int fd : notify_fds_) signal_notify_fd(fd);
    }
    changed_.notify_all();
    return true;
  }

  std::pair<T, std::uint64_t> copy() const {
    std::shared_lock lock(value_mutex_);
    return {value_, version_.load()};
  }

  [[nodiscard]] std::uint64_t version() const noexcept { return version_.load(); }

  // Waits until the version differs from `seen`; false when the deadline
  // passed first.
  bool wait_past(std::uint64_t seen, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(notify_mutex_);
    auto moved = [&] { return version_.load() != seen; };
    if (!deadline) {
      changed_.wait(lock, moved);
      return true;
    }
    return changed_.wait_until(lock, *deadline, moved);
  }

  // Registers an eventfd; it is signalled at once when the reader already
  // has a change to read, so that it starts out readable.
  void add_fd(int fd, std::uint64_t seen) {
    std::lock_guard lock(notify_mutex_);
    notify_fds_.push_back(fd);
    if (version_.load() != seen) signal_notify_fd(fd);
  }

  void remove_fd(int fd) {
    std::lock_guard lock(notify_mutex_);
    std::erase(notify_fds_, fd);
  }

private:
  mutable std::shared_mutex value_mutex_;
  T value_;
  std::atomic<std::uint64_t> version_{0};

  std::mutex notify_mutex_;
  std::condition_variable changed_;
  std::vector<int> notify_fds_;
};

}  // namespace watch_detail

template <class T>
class WatchReceiver;

// The writing half. Copies write to the same cell; safe from any thread.
template <class T>
class WatchSender {
public:
  // Replaces the value and wakes every reader.
  void set(T value) const {
    cell_->replace(value);
    // `value` now holds the old value and is released here, unlocked.
  }

  // Replaces the value only while `wanted(current)` holds, atomically with
  // the test; false when it didn't hold and nothing changed.
  template <class Pred>
  bool set_if(Pred&& wanted, T value) const {
    return cell_->replace_if(std::forward<Pred>(wanted), value);
  }

private:
  template <class U, class... Args>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(Args&&... args);
  explicit WatchSender(std::shared_ptr<watch_detail::Cell<T>> cell) : cell_(std::move(cell)) {}

  std::shared_ptr<watch_detail::Cell<T>> cell_;
};

// A reading half with its own position (the version it last read) and,
// once asked for, its own eventfd.
template <class T>
class WatchReceiver {
public:
  // A copy starts at the same position, without an eventfd.
  WatchReceiver(const WatchReceiver& other) : cell_(other.cell_), seen_(other.seen_) {}
  WatchReceiver(WatchReceiver&& other) noexcept
      : cell_(std::move(other.cell_)), seen_(other.seen_), fd_(std::exchange(other.fd_, -1)) {}
  WatchReceiver& operator=(const WatchReceiver& other) {
    if (this != &other) {
      release_fd();
      cell_ = other.cell_;
      seen_ = other.seen_;
    }
    return *this;
  }
  WatchReceiver& operator=(WatchReceiver&& other) noexcept {
    if (this != &other) {
      release_fd();
      cell_ = std::move(other.cell_);
      seen_ = other.seen_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~WatchReceiver() { release_fd(); }

  // Whether a value this reader has not read was stored.
  [[nodiscard]] bool has_changed() const noexcept { return cell_->version() != seen_; }

  // Copies the newest value and marks it read.
  T read() {
    if (fd_ >= 0) watch_detail::drain_notify_fd(fd_);
    auto [value, version] = cell_->copy();
    seen_ = version;
    return std::move(value);
  }

  // The newest value if this reader has not read it yet, else nullopt.
  // Empties the eventfd either way: this is what a GLib fd source calls.
  std::optional<T> read_if_changed() {
    if (fd_ >= 0) watch_detail::drain_notify_fd(fd_);
    if (!has_changed()) return std::nullopt;
    auto [value, version] = cell_->copy();
    seen_ = version;
    return std::optional<T>(std::move(value));
  }

  // Blocks until a value this reader has not read is stored (returns at once
  // if there already is one). Does not read it.
  void wait_changed() { cell_->wait_past(seen_, std::nullopt); }

  // As wait_changed, giving up after `timeout`; false when it gave up.
  template <class Rep, class Period>
  bool wait_changed_for(std::chrono::duration<Rep, Period> timeout) {
    return cell_->wait_past(seen_, std::chrono::steady_clock::now() + timeout);
  }

  // An eventfd that turns readable whenever a value this reader has not
  // read is stored, made on first use and owned by this reader. Errors come
  // from eventfd(2), e.g. when the process is out of descriptors.
  Result<int, std::error_code> notify_fd() {
    if (fd_ >= 0) return fd_;
    auto fd = watch_detail::open_notify_fd();
    if (!fd) return fd;
    fd_ = *fd;
    cell_->add_fd(fd_, seen_);
    return fd_;
  }

private:
  template <class U, class... Args>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(Args&&... args);
  explicit WatchReceiver(std::shared_ptr<watch_detail::Cell<T>> cell)
      : cell_(std::move(cell)), seen_(cell_->version()) {}

  void release_fd() noexcept {
    if (fd_ < 0) return;
    // Unregister before closing, so a writer never signals a descriptor
    // number that has been closed and perhaps reused.
    cell_->remove_fd(fd_);
    watch_detail::close_notify_fd(fd_);
    fd_ = -1;
  }

  std::shared_ptr<watch_detail::Cell<T>> cell_;
  std::uint64_t seen_ = 0;
  int fd_ = -1;
};

// A new cell, its value made from `args`, with its writing half and a first
// reader. The reader counts that initial value as read: it waits for the
// first `set`.
template <class T, class... Args>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(Args&&... args) {
  auto cell = std::make_shared<watch_detail::Cell<T>>(std::in_place, std::forward<Args>(args)...);
  return {WatchSender<T>(cell), WatchReceiver<T>(cell)};
}

}  // namespace quillarn::util
