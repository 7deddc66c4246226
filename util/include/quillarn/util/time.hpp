#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "date/date.h"

namespace quillarn::util {

// A non-negative length of time: whole seconds and the nanoseconds below one
// second. Seconds span the full unsigned 64-bit range the service may send,
// which no std::chrono duration of nanoseconds can hold.
class Duration {
public:
  static constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

  constexpr Duration() = default;
  // Nanoseconds of a second or more carry into the seconds; nullopt when the
  // carry overflows the seconds.
  static std::optional<Duration> from_parts(std::uint64_t secs, std::uint32_t nanos);
  // Negative lengths clamp to zero.
  static Duration from_chrono(std::chrono::nanoseconds length);
  static constexpr Duration from_secs(std::uint64_t secs) { Duration d; d.secs_ = secs; return d; }

  [[nodiscard]] constexpr std::uint64_t secs() const noexcept { return secs_; }
  [[nodiscard]] constexpr std::uint32_t subsec_nanos() const noexcept { return nanos_; }
  [[nodiscard]] constexpr bool is_zero() const noexcept { return secs_ == 0 && nanos_ == 0; }

  // Seconds with a fraction, as in "90.5s".
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const Duration&, const Duration&) = default;
  friend auto operator<=>(const Duration&, const Duration&) = default;

private:
  std::uint64_t secs_ = 0;
  std::uint32_t nanos_ = 0;
};

// A point in time as the service wrote it, kept as the instant (seconds since
// the Unix epoch and nanoseconds) so that the same instant written with any
// offset compares equal. It is shown in the local time zone with that zone's
// offset at the instant.
class Timestamp {
public:
  constexpr Timestamp() = default;
  constexpr Timestamp(std::chrono::sys_seconds secs, std::uint32_t nanos) : secs_(secs), nanos_(nanos) {}

  // RFC 3339: "2026-12-13T09:30:00Z", "2026-12-13T11:30:00.25+02:00", ...
  static std::optional<Timestamp> parse_rfc3339(std::string_view text);
  static Timestamp from_system(std::chrono::system_clock::time_point tp);

  [[nodiscard]] constexpr std::chrono::sys_seconds secs() const noexcept { return secs_; }
  [[nodiscard]] constexpr std::uint32_t subsec_nanos() const noexcept { return nanos_; }

  // The local zone's offset from UTC at this instant.
  [[nodiscard]] std::chrono::seconds local_offset() const;
  // RFC 3339 in local time with the local offset, e.g. "2026-12-13T10:30:00.25+01:00".
  [[nodiscard]] std::string to_local_string() const;

  // How long from `earlier` to this instant; zero when this is not later.
  [[nodiscard]] Duration since(const Timestamp& earlier) const;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;

private:
  std::chrono::sys_seconds secs_{};
  std::uint32_t nanos_ = 0;
};

// The current date and time, read from the system clock.
Timestamp now();

// A calendar date, "YYYY-MM-DD" on the wire.
using CalendarDate = date::year_month_day;
std::optional<CalendarDate> parse_calendar_date(std::string_view text);
std::string to_string(const CalendarDate& d);

}  // namespace quillarn::util
