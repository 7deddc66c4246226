#include "quillarn/util/watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillarn::util {
namespace {

using namespace std::chrono_literals;

// Generous: only a lost wake-up or a deadlock should ever run into it.
constexpr auto kPatience = 20s;

bool readable(int fd, int timeout_ms = 0) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
}

TEST(WatchTest, ReaderStartsAtInitialValueAndSeesEachSetOnce) {
  auto [tx, rx] = make_watch<std::string>("initial");
  WatchReceiver<std::string> other = rx;

  EXPECT_FALSE(rx.has_changed());
  EXPECT_FALSE(rx.wait_changed_for(20ms));
  EXPECT_EQ(rx.read(), "initial");

  tx.set("a");
  tx.set("b");
  // Both readers were woken; each sees only the newest value, once.
  ASSERT_TRUE(rx.has_changed());
  ASSERT_TRUE(other.has_changed());
  EXPECT_EQ(rx.read(), "b");
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.read_if_changed(), std::nullopt);
  // Reading through one reader does not move the other.
  EXPECT_TRUE(other.has_changed());
  EXPECT_EQ(other.read_if_changed(), "b");

  // A copy carries its origin's position.
  tx.set("c");
  WatchReceiver<std::string> copy = rx;
  EXPECT_TRUE(copy.has_changed());
  EXPECT_EQ(copy.read(), "c");
  EXPECT_TRUE(rx.has_changed());
}

TEST(WatchTest, StoringAnEqualValueWakesABlockedReader) {
  auto [tx, rx] = make_watch<std::string>("same");
  bool woken = false;
  std::string seen;
  std::thread reader([&, rx = rx]() mutable {
    woken = rx.wait_changed_for(kPatience);
    seen = rx.read();
  });
  tx.set("same");
  reader.join();
  EXPECT_TRUE(woken);
  EXPECT_EQ(seen, "same");
}

// Several writers hammer the cell while a reader follows it. Values are
// vectors whose elements all hold the same number, so a torn copy would show;
// each writer's numbers only rise, so a reader that ever went back to an
// older value would show too. Once the writers are done the reader must end
// on one of their last values.
TEST(WatchTest, ManyWritersReaderSeesOnlyWholeNewerValuesAndEndsOnALastOne) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 2000;
  using Value = std::vector<int>;  // {writer, seq, seq, ...}
  auto [tx, rx] = make_watch<Value>(Value{-1, 0, 0, 0});

  std::atomic<bool> writers_done{false};
  std::vector<std::string> faults;
  Value last;
  std::thread reader([&, rx = rx]() mutable {
    std::vector<int> highest(kWriters, 0);
    while (true) {
      bool done = writers_done.load();
      if (auto v = rx.read_if_changed()) {
        last = *v;
        if (v->size() != 4 || (*v)[1] != (*v)[2] || (*v)[2] != (*v)[3]) {
          faults.push_back("torn value");
        } else if ((*v)[0] >= 0) {
          int w = (*v)[0];
          if ((*v)[1] <= highest[w]) faults.push_back("went back for writer " + std::to_string(w));
          highest[w] = (*v)[1];
        }
      } else if (done) {
        break;
      } else {
        rx.wait_changed_for(10ms);
      }
    }
  });

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w, tx = tx] {
      for (int i = 1; i <= kPerWriter; ++i) tx.set(Value{w, i, i, i});
    });
  }
  for (auto& t : writers) t.join();
  writers_done = true;
  reader.join();

  EXPECT_TRUE(faults.empty()) << faults.front();
  ASSERT_EQ(last.size(), 4u);
  EXPECT_EQ(last[1], kPerWriter);
}

// Ping-pong through two cells: the writer publishes i, the reader
// acknowledges i through a second cell, and only then does the writer
// publish i + 1. A single lost wake-up on either path stalls the exchange
// until the patience runs out.
enum class WakePath { BlockingWait, EventFdPoll };

class WatchWakeTest : public ::testing::TestWithParam<WakePath> {};

TEST_P(WatchWakeTest, NoWakeUpIsLost) {
  constexpr int kRounds = 5000;
  auto [tx, rx] = make_watch<int>(0);
  auto [ack_tx, ack_rx] = make_watch<int>(0);

  int reader_last = 0;
  bool reader_stalled = false;
  std::thread reader([&, rx = rx, ack_tx = ack_tx]() mutable {
    int fd = -1;
    if (GetParam() == WakePath::EventFdPoll) {
      auto got = rx.notify_fd();
      if (!got) {
        reader_stalled = true;
        return;
      }
      fd = *got;
    }
    while (reader_last < kRounds) {
      std::optional<int> v;
      if (fd >= 0) {
        if (!readable(fd, static_cast<int>(std::chrono::milliseconds(kPatience).count()))) {
          reader_stalled = true;
          return;
        }
        v = rx.read_if_changed();  // may be nullopt on a spurious wake
      } else {
        if (!rx.wait_changed_for(kPatience)) {
          reader_stalled = true;
          return;
        }
        v = rx.read();
      }
      if (v) {
        reader_last = *v;
        ack_tx.set(*v);
      }
    }
  });

  bool writer_stalled = false;
  for (int i = 1; i <= kRounds && !writer_stalled; ++i) {
    tx.set(i);
    // Wait until the reader acknowledged i (a stale acknowledgement can't
    // satisfy this, since the reader never sees i before it is set).
    while (true) {
      if (!ack_rx.wait_changed_for(kPatience)) {
        writer_stalled = true;
        break;
      }
      if (ack_rx.read() == i) break;
    }
  }
  if (writer_stalled) tx.set(kRounds);  // let the reader finish
  reader.join();

  EXPECT_FALSE(writer_stalled);
  EXPECT_FALSE(reader_stalled);
  EXPECT_EQ(reader_last, kRounds);
}

INSTANTIATE_TEST_SUITE_P(Paths, WatchWakeTest, ::testing::Values(WakePath::BlockingWait, WakePath::EventFdPoll),
                         [](const auto& info) {
                           return info.param == WakePath::BlockingWait ? "BlockingWait" : "EventFdPoll";
                         });

TEST(WatchTest, EventFdIsReadableExactlyWhileAChangeIsUnread) {
  auto [tx, rx] = make_watch<std::string>("x");
  tx.set("before the fd");
  auto fd = rx.notify_fd();
  ASSERT_TRUE(fd.has_value()) << fd.error().message();
  // Made after a change the reader hasn't read: readable from the start.
  EXPECT_TRUE(readable(*fd));
  EXPECT_EQ(rx.read_if_changed(), "before the fd");
  EXPECT_FALSE(readable(*fd));

  tx.set("before the fd");  // equal value
  EXPECT_TRUE(readable(*fd));
  EXPECT_EQ(rx.read_if_changed(), "before the fd");
  EXPECT_FALSE(readable(*fd));

  // A wake with nothing new still empties the descriptor, so a GLib source
  // that calls read_if_changed can't spin.
  tx.set("y");
  EXPECT_EQ(rx.read(), "y");
  EXPECT_FALSE(readable(*fd));
  EXPECT_EQ(rx.read_if_changed(), std::nullopt);
  EXPECT_FALSE(readable(*fd));

  // Asking again hands out the same descriptor.
  EXPECT_EQ(*rx.notify_fd(), *fd);
}

TEST(WatchTest, DestroyedReaderNoLongerSignalsItsDescriptorNumber) {
  auto [tx, rx] = make_watch<int>(0);
  int old_fd = -1;
  {
    WatchReceiver<int> temporary = rx;
    old_fd = *temporary.notify_fd();
  }
  // The lowest free number is reused: this eventfd gets the one the reader
  // had. A writer that still signalled it would make it readable.
  int reused = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_EQ(reused, old_fd);
  tx.set(1);
  EXPECT_FALSE(readable(reused));
  ::close(reused);
}

}  // namespace
}  // namespace quillarn::util
