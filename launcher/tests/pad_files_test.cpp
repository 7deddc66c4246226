// The thread that waits on the pads' device files, with named pipes in
// their place: like an input device, a pipe is readable exactly while
// something waits in it, and reports its end once its writer goes. The
// thread's gaps run on a clock the test holds: a timed wait ends when the
// test lets the gap pass, so every count here is exact.

#include "app/pad_files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "quillarn/testsupport/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using quillarn::launcher::PadFileWatch;
using quillarn::testsupport::TempDir;
using quillarn::testsupport::wait_until;

// A named pipe and its writing end, which stays open until `unplug`.
class FakeDevice {
public:
  FakeDevice(const TempDir& dir, const std::string& name) : path_((dir / name).string()) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // Read and write, so that opening it doesn't wait for a reader.
    writer_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer_, 0);
  }
  ~FakeDevice() { unplug(); }
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // An input event's worth of bytes.
  void report() const { EXPECT_EQ(::write(writer_, "event:24:bytes:of:input:", 24), 24); }
  void unplug() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }

private:
  std::string path_;
  int writer_ = -1;
};

// The clock of the thread's gaps. A wait without a timeout is poll(2)'s
// own; a timed one waits for input like poll's, but its time is up only
// when the test calls `pass`. What the thread is doing shows at every
// moment: waiting for input alone, waiting out a gap, or neither.
class GapClock {
public:
  enum class Doing { Running, WaitingForInput, WaitingOutAGap };

  GapClock() : tick_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { EXPECT_GE(tick_, 0); }
  ~GapClock() { ::close(tick_); }
  GapClock(const GapClock&) = delete;
  GapClock& operator=(const GapClock&) = delete;

  PadFileWatch::Wait wait() {
    return [this](pollfd* fds, nfds_t count, int timeout_ms) { return wait(fds, count, timeout_ms); };
  }

  [[nodiscard]] Doing doing() const {
    std::lock_guard lock(mutex_);
    return doing_;
  }
  [[nodiscard]] int gaps_begun() const {
    std::lock_guard lock(mutex_);
    return gaps_begun_;
  }
  [[nodiscard]] int last_gap_ms() const {
    std::lock_guard lock(mutex_);
    return last_gap_ms_;
  }

  // Ends the gap that the thread waits out now.
  void pass() {
    ASSERT_TRUE(wait_until([&] { return doing() == Doing::WaitingOutAGap; }));
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(tick_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    ASSERT_TRUE(wait_until([&] { return ticks_taken_ == ticks_given_ + 1; }));
    ++ticks_given_;
  }

private:
  int wait(pollfd* fds, nfds_t count, int timeout_ms) {
    if (timeout_ms < 0) {
      set(Doing::WaitingForInput);
      const int ready = ::poll(fds, count, -1);
      set(Doing::Running);
      return ready;
    }
    {
      std::lock_guard lock(mutex_);
      doing_ = Doing::WaitingOutAGap;
      ++gaps_begun_;
      last_gap_ms_ = timeout_ms;
    }
    std::vector<pollfd> all(fds, fds + count);
    all.push_back(pollfd{tick_, POLLIN, 0});
    const int ready = ::poll(all.data(), all.size(), -1);
    set(Doing::Running);
    if (ready > 0 && (all.back().revents & POLLIN) != 0) {
      std::uint64_t ticks = 0;
      (void)!::read(tick_, &ticks, sizeof ticks);
      ++ticks_taken_;
      for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
      return 0;
    }
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
    return ready;
  }

  void set(Doing doing) {
    std::lock_guard lock(mutex_);
    doing_ = doing;
  }

  const int tick_;
  mutable std::mutex mutex_;
  Doing doing_ = Doing::Running;
  int gaps_begun_ = 0;
  int last_gap_ms_ = -1;
  std::atomic<int> ticks_taken_{0};
  int ticks_given_ = 0;
};

using Doing = GapClock::Doing;

class PadFileWatchTest : public ::testing::Test {
protected:
  // The thread has nothing left to do: it waits for input alone, and
  // `calls` is all there will be until more comes.
  [[nodiscard]] bool idle_after(int calls) const {
    return wait_until([&] { return clock_.doing() == Doing::WaitingForInput && calls_ == calls; });
  }

  TempDir dir_;
  std::atomic<int> calls_{0};
  GapClock clock_;
  PadFileWatch watch_{[this] { ++calls_; }, clock_.wait()};
};

TEST_F(PadFileWatchTest, ReportsInputOnceAndNothingWhileThePadLiesStill) {
  FakeDevice pad(dir_, "event0");
  watch_.watch({pad.path()}, 1ms);
  ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 1; }));
  ASSERT_TRUE(idle_after(0));

  for (int expected = 1; expected <= 3; ++expected) {
    pad.report();
    ASSERT_TRUE(wait_until([&] { return calls_ == expected; }));
    clock_.pass();
    ASSERT_FALSE(HasFatalFailure());
    // What waited was read: the thread waits for more, with no further call.
    ASSERT_TRUE(idle_after(expected));
  }
}

// After each call the thread waits out the gap before it looks again, so
// a pad that reports all the time wakes it once per gap.
TEST_F(PadFileWatchTest, APadThatReportsAllTheTimeWakesItOncePerGap) {
  FakeDevice pad(dir_, "event0");
  constexpr auto kGap = 50ms;
  watch_.watch({pad.path()}, kGap);
  ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 1; }));

  for (int gaps = 1; gaps <= 3; ++gaps) {
    pad.report();
    ASSERT_TRUE(wait_until([&] { return clock_.doing() == Doing::WaitingOutAGap && clock_.gaps_begun() == gaps; }));
    EXPECT_EQ(calls_, gaps);
    EXPECT_EQ(clock_.last_gap_ms(), 50);
    // More input within the gap: nothing until it passes.
    pad.report();
    pad.report();
    EXPECT_EQ(calls_, gaps);
    clock_.pass();
    ASSERT_FALSE(HasFatalFailure());
  }
  // The last gap's reports are read once the gap is over.
  ASSERT_TRUE(wait_until([&] { return clock_.doing() == Doing::WaitingOutAGap && clock_.gaps_begun() == 4; }));
  EXPECT_EQ(calls_, 4);
}

TEST_F(PadFileWatchTest, WatchesOnlyTheFilesGivenLast) {
  FakeDevice first(dir_, "event0");
  FakeDevice second(dir_, "event1");
  constexpr auto kGap = 1ms;

  watch_.watch({first.path()}, kGap);
  ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 1; }));
  second.report();
  ASSERT_TRUE(idle_after(0));
  first.report();
  ASSERT_TRUE(wait_until([&] { return calls_ == 1; }));
  clock_.pass();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(idle_after(1));

  watch_.watch({second.path()}, kGap);
  // The report that waited in the second before it was watched counts.
  ASSERT_TRUE(wait_until([&] { return calls_ == 2; }));
  clock_.pass();
  ASSERT_FALSE(HasFatalFailure());
  first.report();
  ASSERT_TRUE(idle_after(2));

  watch_.watch({}, kGap);
  ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 0; }));
  second.report();
  ASSERT_TRUE(idle_after(2));
}

// A pad SDL names no file for, or whose file won't open, is read every gap
// for as long as it is there; the files that do open are still waited on.
TEST_F(PadFileWatchTest, APadWithoutAFileIsReadEveryGap) {
  FakeDevice pad(dir_, "event0");
  constexpr auto kGap = 20ms;
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool unwatchable_pad;
  };
  const std::vector<Case> cases = {
      {"no file named", {pad.path()}, true},
      {"a file that won't open", {pad.path(), (dir_ / "missing").string()}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = calls_;
    watch_.watch(c.paths, kGap, c.unwatchable_pad);
    ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 1; }));
    for (int gaps = 1; gaps <= 3; ++gaps) {
      clock_.pass();
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_TRUE(wait_until([&] { return calls_ - before == gaps; }));
    }
    EXPECT_EQ(clock_.last_gap_ms(), 20);

    // The pad's own file again: no more timed reads.
    watch_.watch({pad.path()}, kGap);
    ASSERT_TRUE(idle_after(calls_));
    const int after = calls_;
    pad.report();
    ASSERT_TRUE(wait_until([&] { return calls_ == after + 1; }));
    clock_.pass();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(idle_after(after + 1));
  }
}

TEST_F(PadFileWatchTest, AnUnpluggedPadIsLetGoAndTheOthersStillReport) {
  FakeDevice gone(dir_, "event0");
  FakeDevice kept(dir_, "event1");
  watch_.watch({gone.path(), kept.path()}, 1ms);
  ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 2; }));

  gone.unplug();
  ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 1; }));
  // Its end is not input, and is not met again on every wait.
  ASSERT_TRUE(idle_after(0));

  kept.report();
  ASSERT_TRUE(wait_until([&] { return calls_ == 1; }));
}

}  // namespace
