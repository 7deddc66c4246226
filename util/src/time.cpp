/*
 * Parses RFC 3339 timestamps and YYYY-MM-DD dates with small readers that advance a shared
 * position and fail on any unexpected character, then turns the written offset into a UTC instant.
 * Formatting shifts the instant by the local offset from localtime_r, and Durations come from
 * splitting or subtracting seconds and nanoseconds.
 */
#include "quillarn/util/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace quillarn::util {
namespace {

using namespace std::chrono;

// Reads exactly `width` decimal digits at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t width, int& out) {
  // On failure `pos` and `out` are left as they were; `pos` moves only past a full run of digits.
  if (pos + width > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += width;
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

std::optional<date::year_month_day> read_date(std::string_view s, std::size_t& pos) {
  int y, m, d;
  if (!read_digits(s, pos, 4, y) || !expect(s, pos, '-') || !read_digits(s, pos, 2, m) ||
      !expect(s, pos, '-') || !read_digits(s, pos, 2, d)) {
    return std::nullopt;
  }
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                           date::day{static_cast<unsigned>(d)}};
  // Rejects months and days the calendar lacks, such as month 13 or February 30.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

}  // namespace

std::optional<Duration> Duration::from_parts(std::uint64_t secs, std::uint32_t nanos) {
  // nanos can hold at most four whole seconds, e.g. 2'500'000'000 carries 2 and leaves
  // 500'000'000.
  std::uint64_t carry = nanos / kNanosPerSecond;
  if (secs > UINT64_MAX - carry) return std::nullopt;
  Duration d;
  d.secs_ = secs + carry;
  d.nanos_ = nanos % kNanosPerSecond;
  return d;
}

Duration Duration::from_chrono(std::chrono::nanoseconds length) {
  if (length.count() <= 0) return Duration{};
  Duration d;
  d.secs_ = static_cast<std::uint64_t>(length.count() / kNanosPerSecond);
  d.nanos_ = static_cast<std::uint32_t>(length.count() % kNanosPerSecond);
  return d;
}

std::string Duration::debug() const {
  if (nanos_ == 0) return fmt::format("{}s", secs_);
  // Pads to nine digits and drops trailing zeros: 500'000'000 becomes "5", giving "90.5s".
  std::string frac = fmt::format("{:09}", nanos_);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return fmt::format("{}.{}s", secs_, frac);
}

std::optional<Timestamp> Timestamp::parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  auto ymd = read_date(s, pos);
  if (!ymd) return std::nullopt;
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  int hh, mm, ss;
  if (!read_digits(s, pos, 2, hh) || !expect(s, pos, ':') || !read_digits(s, pos, 2, mm) ||
      !expect(s, pos, ':') || !read_digits(s, pos, 2, ss)) {
    return std::nullopt;
  }
  // 60 is a leap second; it reads as the first second of the next minute.
  if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits beyond the ninth are read but dropped, truncating to nanoseconds.
      if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales short fractions up: ".25" reads 25 and becomes 250'000'000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset_secs = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    // The offset needs the colon form; "+0200" fails.
    if (!read_digits(s, pos, 2, oh) || !expect(s, pos, ':') || !read_digits(s, pos, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset_secs = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  sys_seconds local_secs = time_point_cast<seconds>(date::sys_days(*ymd)) + hours(hh) + minutes(mm) + seconds(ss);
  // Subtracting the offset gives UTC: 11:30:00+02:00 becomes 09:30:00Z.
  return Timestamp(local_secs - seconds(offset_secs), nanos);
}

Timestamp Timestamp::from_system(system_clock::time_point tp) {
  auto ns = time_point_cast<nanoseconds>(tp);
  // floor keeps nanoseconds non-negative before the epoch: 0.25 s before it gives -1 s and
  // 750'000'000.
  auto secs = floor<seconds>(ns);
  return Timestamp(secs, static_cast<std::uint32_t>((ns - secs).count()));
}

std::chrono::seconds Timestamp::local_offset() const {
  std::time_t t = static_cast<std::time_t>(secs_.time_since_epoch().count());
  std::tm tm{};
  // When the conversion fails, the offset is taken as zero.
  if (localtime_r(&t, &tm) == nullptr) return seconds(0);
  return seconds(tm.tm_gmtoff);
}

std::string Timestamp::to_local_string() const {
  seconds offset = local_offset();
  // Shifting the instant by the offset lets the UTC calendar arithmetic below yield local
  // wall-clock fields.
  sys_seconds local = secs_ + offset;
  auto day = floor<days>(local);
  date::year_month_day ymd(day);
  date::hh_mm_ss<seconds> tod(local - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (nanos_ != 0) {
    std::string frac = fmt::format("{:09}", nanos_);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  long off = static_cast<long>(offset.count());
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // Prints the hours and minutes of the offset and drops any leftover seconds; -3600 prints
  // "-01:00".
  out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  return out;
}

Duration Timestamp::since(const Timestamp& earlier) const {
  // The defaulted ordering compares seconds first, then nanoseconds.
  if (*this <= earlier) return Duration{};
  auto secs = static_cast<std::uint64_t>((secs_ - earlier.secs_).count());
  std::uint32_t nanos;
  if (nanos_ >= earlier.nanos_) {
    nanos = nanos_ - earlier.nanos_;
  } else {
    // Borrows a second: 10.2 s since 9.7 s gives a 1 s difference, then 0 s and 500'000'000. A
    // borrow only happens when secs_ is larger, so secs never wraps.
    --secs;
    nanos = nanos_ + Duration::kNanosPerSecond - earlier.nanos_;
  }
  // nanos is below one second in both branches, so from_parts carries nothing and cannot return
  // nullopt.
  return *Duration::from_parts(secs, nanos);
}

Timestamp now() { return Timestamp::from_system(system_clock::now()); }

std::optional<CalendarDate> parse_calendar_date(std::string_view text) {
  std::size_t pos = 0;
  auto ymd = read_date(text, pos);
  // Text after the date, such as a time, makes it invalid.
  if (!ymd || pos != text.size()) return std::nullopt;
  return ymd;
}

std::string to_string(const CalendarDate& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

}  // namespace quillarn::util
