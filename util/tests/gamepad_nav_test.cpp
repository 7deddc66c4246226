/*
 * Checks how StickNav turns analogue stick positions, polled over time, into discrete navigation
 * moves. Each tick takes a time and an (x, y) position and may return one direction. The cases
 * cover the repeat timing under steady 16 ms polling, the dead zone and the choice of axis, the
 * reset on rest, and saturation of the repeat count. They also check a clock that reads earlier
 * than the last move. Some tests build a StickNav with its fields already set, then read those
 * fields back after ticking.
 */
#include "quillarn/util/gamepad_nav.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillarn::util {
namespace {

using namespace std::chrono_literals;
using Clock = StickNav::Clock;
using Dir = NavDirection;

// An arbitrary origin: the navigation must only look at differences.
const Clock::time_point kT0 = Clock::time_point(1h);

// Lets the cases be written in plain milliseconds while every reading stays an offset from kT0.
Clock::time_point at(int ms) { return kT0 + std::chrono::milliseconds(ms); }

// The stick held at (x, y) from `from_ms` up to, not including, `to_ms`.
struct Hold {
  int from_ms, to_ms;
  double x, y;
};

struct Move {
  int ms;
  Dir direction;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of moves, and PrintTo prints each one
  // as, for example, Right@528 in a failure.
  friend bool operator==(const Move&, const Move&) = default;
};

void PrintTo(const Move& m, std::ostream* os) {
  // Indexed by the direction's underlying value, so this order must match the enum's declaration
  // order.
  static const char* const names[] = {"Up", "Down", "Left", "Right"};
  *os << names[static_cast<int>(m.direction)] << "@" << m.ms;
}

TEST(StickNavTest, HeldSticksPolledEvery16ms) {
  struct Case {
    std::string name;
    std::vector<Hold> holds;
    std::vector<Move> moves;
  };
  // Worked numbers for the first case: the second move comes 400 ms after the first, and later
  // moves are due 120 ms after the previous one. A repeat due at 520 first fires on the poll at
  // 528, so the next is due at 648 and fires at 656. The delay is counted from the poll that
  // fired, not from the ideal time.
  const std::vector<Case> cases = {
      {"held right: at once, after 400 ms, then every 120 ms at the next poll",
       {{0, 1000, 1.0, 0.0}},
       {{0, Dir::Right}, {400, Dir::Right}, {528, Dir::Right}, {656, Dir::Right}, {784, Dir::Right},
        {912, Dir::Right}}},
      {"swung from right to up without rest: up at once, then the long delay again",
       {{0, 608, 1.0, 0.0}, {608, 1200, 0.0, 1.0}},
       {{0, Dir::Right}, {400, Dir::Right}, {528, Dir::Right}, {608, Dir::Up}, {1008, Dir::Up},
        {1136, Dir::Up}}},
      {"released for one poll: the next push moves at once",
       {{0, 64, -1.0, 0.0}, {64, 80, 0.0, 0.0}, {80, 200, -1.0, 0.0}},
       {{0, Dir::Left}, {80, Dir::Left}}},
      {"held down, pushed a little less, still down: no restart",
       {{0, 304, 0.0, -1.0}, {304, 560, 0.2, -0.6}},
       {{0, Dir::Down}, {400, Dir::Down}, {528, Dir::Down}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StickNav nav;
    std::vector<Move> moves;
    for (const auto& hold : c.holds) {
      // Polls at 0, 16, 32 and so on within each hold, so a move can only appear on a multiple of
      // 16 ms.
      for (int ms = hold.from_ms; ms < hold.to_ms; ms += 16) {
        if (auto direction = nav.tick(at(ms), hold.x, hold.y)) moves.push_back({ms, *direction});
      }
    }
    EXPECT_EQ(moves, c.moves);
  }
}

TEST(StickNavTest, DeadZoneAndDirection) {
  struct Case {
    double x, y;
    std::optional<Dir> move;
  };
  // The dead zone is judged per axis, not by length: (0.49, -0.49) is farther than 0.5 from the
  // centre yet gives nothing. From 0.5 on an axis a move fires, and the axis with the larger
  // magnitude wins, so (0.7, -0.71) is Down.
  const std::vector<Case> cases = {
      {0.0, 0.0, std::nullopt},
      {0.49, -0.49, std::nullopt},
      {-0.49, 0.49, std::nullopt},
      {0.5, 0.0, Dir::Right},
      {-0.5, 0.0, Dir::Left},
      {0.0, 0.5, Dir::Up},
      {0.0, -0.5, Dir::Down},
      {0.6, 0.6, Dir::Right},  // an exact diagonal is horizontal
      {-0.6, -0.6, Dir::Left},
      {0.3, -0.7, Dir::Down},
      {0.0, 0.8, Dir::Up},
      {0.7, -0.71, Dir::Down},
      {-1.0, 0.2, Dir::Left},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "x=" << c.x << " y=" << c.y);
    StickNav nav;
    EXPECT_EQ(nav.tick(kT0, c.x, c.y), c.move);
  }
}

TEST(StickNavTest, RestClearsTheState) {
  StickNav nav;
  ASSERT_EQ(nav.tick(at(0), 1.0, 0.0), Dir::Right);
  ASSERT_EQ(nav.repeat_count, 1u);
  // (0.1, 0.1) is inside the dead zone, so it counts as rest and must clear all three fields.
  EXPECT_EQ(nav.tick(at(16), 0.1, 0.1), std::nullopt);
  EXPECT_EQ(nav.last_direction, std::nullopt);
  EXPECT_EQ(nav.repeat_count, 0u);
  EXPECT_EQ(nav.last_fire, std::nullopt);
}

TEST(StickNavTest, CountSaturatesAndKeepsRepeating) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Starts with Right, a count one below the maximum and the last move at 0 ms, so the next repeat
  // needs only the short 120 ms gap.
  StickNav nav{Dir::Right, kMax - 1, at(0)};
  EXPECT_EQ(nav.tick(at(120), 1.0, 0.0), Dir::Right);
  EXPECT_EQ(nav.repeat_count, kMax);
  EXPECT_EQ(nav.tick(at(240), 1.0, 0.0), Dir::Right);
  EXPECT_EQ(nav.repeat_count, kMax);
  EXPECT_EQ(nav.last_fire, at(240));
  // Still the short interval, not the first delay of a wrapped-round count.
  EXPECT_EQ(nav.tick(at(300), 1.0, 0.0), std::nullopt);
  EXPECT_EQ(nav.tick(at(360), 1.0, 0.0), Dir::Right);
}

TEST(StickNavTest, AClockThatReadsEarlierCountsAsNoTimePassed) {
  struct Case {
    std::uint32_t count;
    int now_ms;
  };
  // The last move was at 1000 ms.
  for (const Case& c : std::vector<Case>{{1, 500}, {2, 0}, {5, 999}}) {
    SCOPED_TRACE(testing::Message() << "count=" << c.count << " now=" << c.now_ms);
    // Count 1 stands for the wait before the first repeat and counts 2 and 5 for the repeating
    // phase. For both, an earlier clock must neither fire nor touch the state.
    StickNav nav{Dir::Up, c.count, at(1000)};
    EXPECT_EQ(nav.tick(at(c.now_ms), 0.0, 1.0), std::nullopt);
    EXPECT_EQ(nav.repeat_count, c.count);
    EXPECT_EQ(nav.last_fire, at(1000));
  }
}

}  // namespace
}  // namespace quillarn::util
