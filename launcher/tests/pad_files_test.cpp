// The thread that waits on the pads' device files, with named pipes in
// their place: like an input device, a pipe is readable exactly while
// something waits in it, and reports its end once its writer goes.

#include "app/pad_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

class PadFileWatchTest : public ::testing::Test {
protected:
  // Long enough for many waits of a thread that polled instead of waiting.
  static constexpr auto kQuiet = 300ms;

  TempDir dir_;
  std::atomic<int> calls_{0};
  PadFileWatch watch_{[this] { ++calls_; }};
};

TEST_F(PadFileWatchTest, ReportsInputOnceAndNothingWhileThePadLiesStill) {
  FakeDevice pad(dir_, "event0");
  constexpr auto kGap = 1ms;
  watch_.watch({pad.path()}, kGap);
  ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 1; }));

  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(calls_, 0);

  for (int expected = 1; expected <= 3; ++expected) {
    pad.report();
    ASSERT_TRUE(wait_until([&] { return calls_ == expected; }, 2s));
    // What waited was read: no further call without further input.
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(calls_, expected);
  }
}

TEST_F(PadFileWatchTest, APadThatReportsAllTheTimeWakesItNoMoreOftenThanTheGap) {
  FakeDevice pad(dir_, "event0");
  constexpr auto kGap = 50ms;
  watch_.watch({pad.path()}, kGap);
  ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 1; }));

  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 500ms) {
    pad.report();
    std::this_thread::sleep_for(1ms);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // One call at the start of each gap at most.
  EXPECT_LE(calls_, static_cast<int>(elapsed / kGap) + 1);
  EXPECT_GE(calls_, 2);
}

TEST_F(PadFileWatchTest, WatchesOnlyTheFilesGivenLast) {
  FakeDevice first(dir_, "event0");
  FakeDevice second(dir_, "event1");
  constexpr auto kGap = 1ms;

  watch_.watch({first.path()}, kGap);
  ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 1; }));
  second.report();
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(calls_, 0);
  first.report();
  ASSERT_TRUE(wait_until([&] { return calls_ == 1; }, 2s));

  watch_.watch({second.path()}, kGap);
  // The report that waited in the second before it was watched counts.
  ASSERT_TRUE(wait_until([&] { return calls_ == 2; }, 2s));
  first.report();
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(calls_, 2);

  watch_.watch({}, kGap);
  ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 0; }));
  second.report();
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(calls_, 2);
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
    watch_.watch(c.paths, kGap, c.unwatchable_pad);
    ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 1; }));
    const int before = calls_;
    std::this_thread::sleep_for(kQuiet);
    // 15 gaps' worth; a loaded machine may fit fewer in.
    EXPECT_GE(calls_ - before, 3);
    EXPECT_LE(calls_ - before, 16);

    watch_.watch({pad.path()}, kGap);
    std::this_thread::sleep_for(50ms);
    const int after = calls_;
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(calls_, after);
  }
}

TEST_F(PadFileWatchTest, AnUnpluggedPadIsLetGoAndTheOthersStillReport) {
  FakeDevice gone(dir_, "event0");
  FakeDevice kept(dir_, "event1");
  constexpr auto kGap = 1ms;
  watch_.watch({gone.path(), kept.path()}, kGap);
  ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 2; }));

  gone.unplug();
  ASSERT_TRUE(wait_until([&] { return watch_.open_count() == 1; }, 2s));
  // Its end is not input, and is not met again on every wait.
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(calls_, 0);

  kept.report();
  ASSERT_TRUE(wait_until([&] { return calls_ == 1; }, 2s));
}

}  // namespace
