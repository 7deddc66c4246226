/*
 * Checks the time types: Duration construction with carry and overflow, RFC 3339 parsing into
 * Timestamp, differences, local-zone display, calendar-date parsing and the now() clock.
 */
#include "quillarn/util/time.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace quillarn::util {
namespace {

using namespace std::chrono;

TEST(Duration, NanosecondsCarryIntoSecondsAndOverflowIsRefused) {
  // 1 s plus 1,500,000,000 ns carries one second, giving 2.5 s.
  EXPECT_EQ(Duration::from_parts(1, 1'500'000'000), Duration::from_parts(2, 500'000'000));
  EXPECT_EQ(Duration::from_parts(0, 0), Duration{});
  EXPECT_TRUE(Duration::from_parts(UINT64_MAX, 999'999'999).has_value());
  // One more nanosecond carries a whole second onto UINT64_MAX seconds, so from_parts refuses it
  // and returns nothing.
  EXPECT_FALSE(Duration::from_parts(UINT64_MAX, 1'000'000'000).has_value());
  EXPECT_EQ(Duration::from_parts(2, 500'000'000)->debug(), "2.5s");
  EXPECT_EQ(Duration::from_secs(90).debug(), "90s");
  // A negative chrono duration clamps to zero.
  EXPECT_EQ(Duration::from_chrono(-5s), Duration{});
}

TEST(Timestamp, ParsesRfc3339AndKeepsTheInstant) {
  const sys_seconds base = sys_days(year{2026} / 12 / 13) + 9h + 30min;
  struct Case {
    const char* text;
    std::optional<Timestamp> expected;
  };
  // Offsets are removed to reach the same instant: 11:30+02:00 and 04:00-05:30 both equal 09:30Z.
  // Fractions beyond nine digits are cut, not rounded, so .123456789123 keeps 123456789 ns.
  const Case cases[] = {
      {"2026-12-13T09:30:00Z", Timestamp(base, 0)},
      {"2026-12-13T11:30:00+02:00", Timestamp(base, 0)},
      {"2026-12-13T04:00:00-05:30", Timestamp(base, 0)},
      {"2026-12-13t09:30:00z", Timestamp(base, 0)},
      {"2026-12-13T09:30:00.25Z", Timestamp(base, 250'000'000)},
      {"2026-12-13T09:30:00.123456789123Z", Timestamp(base, 123'456'789)},
      {"2026-12-13T09:30:00", std::nullopt},         // no offset
      {"2026-12-13T09:30:00+0200", std::nullopt},
      {"2026-13-13T09:30:00Z", std::nullopt},
      {"2026-02-30T09:30:00Z", std::nullopt},
      {"2026-12-13T24:00:00Z", std::nullopt},
      {"2026-12-13T09:30:00.Z", std::nullopt},
      {"2026-12-13T09:30:00Z ", std::nullopt},
      {"9999-12-31T23:59:59Z", Timestamp(sys_days(year{9999} / 12 / 31) + 23h + 59min + 59s, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Timestamp::parse_rfc3339(c.text), c.expected);
  }
}

TEST(Timestamp, SinceIsTheDifferenceOrZero) {
  auto a = *Timestamp::parse_rfc3339("2026-12-13T09:30:00.75Z");
  auto b = *Timestamp::parse_rfc3339("2026-12-13T09:31:00.25Z");
  // 09:31:00.25 minus 09:30:00.75 borrows a second: 59.5 s. since never goes negative and gives
  // zero instead.
  EXPECT_EQ(b.since(a), Duration::from_parts(59, 500'000'000));
  EXPECT_EQ(a.since(b), Duration{});
  EXPECT_EQ(a.since(a), Duration{});
}

TEST(Timestamp, ShowsInTheLocalZoneWithItsOffset) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "XYZ-2", 1);  // two hours east of UTC, no daylight saving
  // tzset makes the C library read the changed TZ before the conversion below.
  tzset();
  auto ts = *Timestamp::parse_rfc3339("2026-12-13T23:30:00.5Z");
  EXPECT_EQ(ts.local_offset(), 2h);
  // 23:30:00.5Z plus two hours crosses midnight into the 14th, and the fraction is shown with no
  // trailing zeros.
  EXPECT_EQ(ts.to_local_string(), "2026-12-14T01:30:00.5+02:00");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  // Restores the caller's zone, or unsets TZ if it was absent, so later tests see the zone they
  // started with.
  tzset();
}

TEST(CalendarDate, ParsesOnlyRealDates) {
  EXPECT_EQ(to_string(*parse_calendar_date("2026-12-24")), "2026-12-24");
  EXPECT_FALSE(parse_calendar_date("2026-02-30"));
  EXPECT_FALSE(parse_calendar_date("2026-12-24T00:00:00Z"));
  EXPECT_FALSE(parse_calendar_date("26-12-24"));
}

TEST(Clock, NowFollowsTheSystemClock) {
  auto before = Timestamp::from_system(system_clock::now());
  auto t = now();
  auto after = Timestamp::from_system(system_clock::now());
  EXPECT_LE(before, t);
  // Both bounds are inclusive, since the clock may return the same reading twice.
  EXPECT_LE(t, after);
}

}  // namespace
}  // namespace quillarn::util
