#include "tile/reason_text.hpp"

#include <langinfo.h>

#include <glib.h>
#include <glib/gi18n.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace quillarn::launcher {
namespace {

namespace r = protocol::reason;

std::string printf_text(const char* format, auto... arguments) {
  g_autofree char* text = g_strdup_printf(format, arguments...);
  return text != nullptr ? text : "";
}

// The locale's own clock: the C library's time format says whether it
// counts the hours to 12 (with AM and PM) or to 24.
bool uses_12_hour_clock() {
  const std::string_view format = nl_langinfo(T_FMT);
  return format.find("%I") != std::string_view::npos || format.find("%l") != std::string_view::npos ||
         format.find("%r") != std::string_view::npos;
}

// A moment in the clock's time zone, owned.
struct ZonedTime {
  explicit ZonedTime(const util::Timestamp& at, const std::string& time_zone) {
    GTimeZone* zone = time_zone.empty() ? g_time_zone_new_local() : g_time_zone_new_identifier(time_zone.c_str());
    if (zone == nullptr) zone = g_time_zone_new_utc();
    GDateTime* utc = g_date_time_new_from_unix_utc(at.secs().time_since_epoch().count());
    time = utc != nullptr ? g_date_time_to_timezone(utc, zone) : nullptr;
    if (utc != nullptr) g_date_time_unref(utc);
    g_time_zone_unref(zone);
  }
  ~ZonedTime() {
    if (time != nullptr) g_date_time_unref(time);
  }
  ZonedTime(const ZonedTime&) = delete;
  ZonedTime& operator=(const ZonedTime&) = delete;

  // Days from `other`'s calendar day to this one's, in the zone.
  [[nodiscard]] int days_after(const ZonedTime& other) const {
    const auto day = [](GDateTime* t) {
      int y = 0, m = 0, d = 0;
      g_date_time_get_ymd(t, &y, &m, &d);
      GDate* date = g_date_new_dmy(static_cast<GDateDay>(d), static_cast<GDateMonth>(m), static_cast<GDateYear>(y));
      const auto julian = static_cast<int>(g_date_get_julian(date));
      g_date_free(date);
      return julian;
    };
    return day(time) - day(other.time);
  }

  [[nodiscard]] std::string format(const char* pattern) const {
    g_autofree char* text = g_date_time_format(time, pattern);
    return text != nullptr ? text : "";
  }

  [[nodiscard]] std::string short_time() const { return format(uses_12_hour_clock() ? "%-I:%M %p" : "%H:%M"); }

  GDateTime* time = nullptr;
};

// When a moment is, from the child's day: today, tomorrow, or a day of the
// coming week. Nothing for a moment already past or further away.
struct When {
  int days;         // 0 today, 1 tomorrow, 2 to 6 the weekday
  int weekday;      // 1 Monday ... 7 Sunday
  std::string time; // the short time of day
};

std::optional<When> when(const util::Timestamp& at, const TextClock& clock) {
  if (at <= clock.now) return std::nullopt;
  const ZonedTime then(at, clock.time_zone);
  const ZonedTime now(clock.now, clock.time_zone);
  if (then.time == nullptr || now.time == nullptr) return std::nullopt;
  const int days = then.days_after(now);
  if (days < 0 || days > 6) return std::nullopt;
  return When{days, g_date_time_get_day_of_week(then.time), then.short_time()};
}

std::uint64_t minutes_rounded_up(const util::Duration& d) {
  return d.secs() / 60 + ((d.secs() % 60 != 0 || d.subsec_nanos() != 0) ? 1 : 0);
}

// "1 hour", "2 hours 5 minutes": the part of a sentence that says a length
// of an hour or more.
std::string hours_and_minutes(std::uint64_t minutes) {
  const auto hours = static_cast<unsigned long>(minutes / 60);
  const auto rest = static_cast<unsigned long>(minutes % 60);
  // TRANSLATORS: a length of time inside a sentence such as "You can play
  // for %s"; use the form that fits there.
  std::string text = printf_text(ngettext("%lu hour", "%lu hours", hours), hours);
  if (rest == 0) return text;
  // TRANSLATORS: a length of time inside a sentence such as "You can play
  // for %s"; use the form that fits there.
  const std::string rest_text = printf_text(ngettext("%lu minute", "%lu minutes", rest), rest);
  // TRANSLATORS: a length of time: the hours (%1$s), then the minutes (%2$s).
  return printf_text(C_("hours and minutes", "%1$s %2$s"), text.c_str(), rest_text.c_str());
}

std::string outside_time_window(const r::OutsideTimeWindow& reason, const TextClock& clock) {
  const auto at = reason.next_window_start ? when(*reason.next_window_start, clock) : std::nullopt;
  if (!at) return _("Outside allowed time window");
  const char* time = at->time.c_str();
  // TRANSLATORS: a tile's note; %s is a time of day, "15:00" or "3:00 PM".
  if (at->days == 0) return printf_text(_("You can start this at %s"), time);
  // TRANSLATORS: a tile's note; %s is a time of day, "08:00" or "8:00 AM".
  if (at->days == 1) return printf_text(_("You can start this tomorrow at %s"), time);
  // TRANSLATORS: a tile's note on a day of the coming week; %s is a time of
  // day, "08:00" or "8:00 AM".
  const std::array<const char*, 7> on_day{
      N_("You can start this on Monday at %s"),   N_("You can start this on Tuesday at %s"),
      N_("You can start this on Wednesday at %s"), N_("You can start this on Thursday at %s"),
      N_("You can start this on Friday at %s"),   N_("You can start this on Saturday at %s"),
      N_("You can start this on Sunday at %s"),
  };
  return printf_text(_(on_day.at(static_cast<std::size_t>(at->weekday - 1))), time);
}

std::string cooldown(const r::CooldownActive& reason, const TextClock& clock) {
  const auto at = when(reason.available_at, clock);
  // A break of more than a day is not one a child waits out; it gets the
  // plain sentence.
  // TRANSLATORS: a tile's note while a pause between two sessions runs.
  if (!at || at->days > 1) return _("Take a break first");
  // TRANSLATORS: a tile's note; %s is a time of day, "14:30" or "2:30 PM".
  if (at->days == 0) return printf_text(_("Take a break until %s"), at->time.c_str());
  // TRANSLATORS: a tile's note; %s is a time of day, "08:00" or "8:00 AM".
  return printf_text(_("Take a break until tomorrow at %s"), at->time.c_str());
}

std::string tokens_insufficient(const r::TokensInsufficient& reason) {
  if (reason.required <= reason.balance) return _("Not enough time earned yet");
  // What is missing, rounded up: a part of a minute still has to be earned.
  std::uint64_t secs = reason.required.secs() - reason.balance.secs();
  bool part = reason.required.subsec_nanos() != reason.balance.subsec_nanos();
  if (reason.required.subsec_nanos() < reason.balance.subsec_nanos()) --secs;
  const std::uint64_t minutes = secs / 60 + ((secs % 60 != 0 || part) ? 1 : 0);
  if (minutes < 60) {
    const auto n = static_cast<unsigned long>(minutes);
    // TRANSLATORS: a tile's note: how much more time the child must earn.
    return printf_text(ngettext("Earn %lu more minute to start this", "Earn %lu more minutes to start this", n), n);
  }
  // TRANSLATORS: a tile's note; %s is a length of an hour or more, "1 hour
  // 10 minutes".
  return printf_text(_("Earn %s more to start this"), hours_and_minutes(minutes).c_str());
}

std::string session_active(const r::SessionActive& reason) {
  if (!reason.remaining || reason.remaining->is_zero()) {
    // TRANSLATORS: a tile's note while another activity runs.
    return _("Something else is running right now");
  }
  const std::uint64_t minutes = minutes_rounded_up(*reason.remaining);
  if (minutes < 60) {
    const auto n = static_cast<unsigned long>(minutes);
    // TRANSLATORS: a tile's note while another activity runs, for so long.
    return printf_text(
        ngettext("Something else is running for %lu more minute", "Something else is running for %lu more minutes", n),
        n);
  }
  // TRANSLATORS: a tile's note while another activity runs; %s is a length
  // of an hour or more, "1 hour 10 minutes".
  return printf_text(_("Something else is running for %s more"), hours_and_minutes(minutes).c_str());
}

std::string manually_disabled(const r::ManuallyDisabled& reason, const TextClock& clock) {
  const ZonedTime now(clock.now, clock.time_zone);
  int y = 0, m = 0, d = 0;
  if (now.time != nullptr) g_date_time_get_ymd(now.time, &y, &m, &d);
  const util::CalendarDate today{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
  // TRANSLATORS: a tile's note when a parent switched it off with no end
  // that is still to come.
  if (!reason.until.ok() || reason.until < today || now.time == nullptr) return _("A parent switched this off");
  GDateTime* until = g_date_time_new(g_date_time_get_timezone(now.time), static_cast<int>(reason.until.year()),
                                     static_cast<int>(static_cast<unsigned>(reason.until.month())),
                                     static_cast<int>(static_cast<unsigned>(reason.until.day())), 12, 0, 0);
  if (until == nullptr) return _("A parent switched this off");
  // TRANSLATORS: a date as your language writes it in "Switched off until
  // %s", in g_date_time_format's notation: %-d the day, %B the month's name
  // (in the genitive where the language has one), %Y the year.
  // xgettext:no-c-format
  const char* format = reason.until.year() == today.year() ? C_("date", "%-d %B") : C_("date", "%-d %B %Y");
  g_autofree char* day = g_date_time_format(until, format);
  g_date_time_unref(until);
  // TRANSLATORS: a tile's note; %s is a date, "24 December".
  return printf_text(_("Switched off until %s"), day != nullptr ? day : "");
}

// The first moment of the local day after the clock's.
std::optional<util::Timestamp> next_midnight(const TextClock& clock) {
  const ZonedTime now(clock.now, clock.time_zone);
  if (now.time == nullptr) return std::nullopt;
  int y = 0, m = 0, d = 0;
  g_date_time_get_ymd(now.time, &y, &m, &d);
  GDateTime* today = g_date_time_new(g_date_time_get_timezone(now.time), y, m, d, 0, 0, 0);
  if (today == nullptr) return std::nullopt;
  GDateTime* tomorrow = g_date_time_add_days(today, 1);
  g_date_time_unref(today);
  if (tomorrow == nullptr) return std::nullopt;
  const auto secs = std::chrono::sys_seconds(std::chrono::seconds(g_date_time_to_unix(tomorrow)));
  g_date_time_unref(tomorrow);
  // A day that starts inside a change of the clocks could give back a
  // moment not after now; waking then would wake again at once.
  if (util::Timestamp(secs, 0) <= clock.now) return std::nullopt;
  return util::Timestamp(secs, 0);
}

// A sentence that names `at` changes at the midnights before it and at
// `at` itself; one that names a moment gone by no longer changes.
std::optional<util::Timestamp> moment_changes_at(const util::Timestamp& at, const TextClock& clock) {
  if (at <= clock.now) return std::nullopt;
  const auto midnight = next_midnight(clock);
  return midnight && *midnight < at ? *midnight : at;
}

}  // namespace

TextClock TextClock::system() { return TextClock{util::now(), {}}; }

std::string reason_sentence(const protocol::ReasonCode& reason, const TextClock& clock) {
  if (const auto* r = reason.get_if<r::OutsideTimeWindow>()) return outside_time_window(*r, clock);
  if (const auto* r = reason.get_if<r::CooldownActive>()) return cooldown(*r, clock);
  // TRANSLATORS: a tile's note when the day's time for it is all used.
  if (reason.is<r::QuotaExhausted>()) return _("Today's time for this is used up");
  if (const auto* r = reason.get_if<r::TokensInsufficient>()) return tokens_insufficient(*r);
  if (const auto* r = reason.get_if<r::SessionActive>()) return session_active(*r);
  if (const auto* r = reason.get_if<r::ManuallyDisabled>()) return manually_disabled(*r, clock);
  // The service's own words (a reason text, a check's name) are for an
  // adult and in English: the child gets a sentence of ours.
  // TRANSLATORS: a tile's note when the activity is switched off.
  if (reason.is<r::Disabled>()) return _("This is switched off");
  // TRANSLATORS: a tile's note when the internet the activity needs is
  // missing.
  if (reason.is<r::InternetUnavailable>()) return _("This needs the internet, which isn't working right now");
  // TRANSLATORS: a tile's note when this computer can't start this kind of
  // activity.
  if (reason.is<r::UnsupportedKind>()) return _("This can't start on this computer");
  // TRANSLATORS: a tile's note while the computer is still getting ready.
  if (reason.is<r::NotReady>()) return _("This isn't ready yet, try again soon");
  return "";
}

std::optional<util::Timestamp> reason_changes_at(const protocol::ReasonCode& outer, const TextClock& clock) {
  const protocol::ReasonCode* reason = &outer;
  while (const auto* group = reason->get_if<r::GroupRestricted>()) reason = &*group->reason;
  if (const auto* r = reason->get_if<r::OutsideTimeWindow>()) {
    return r->next_window_start ? moment_changes_at(*r->next_window_start, clock) : std::nullopt;
  }
  if (const auto* r = reason->get_if<r::CooldownActive>()) return moment_changes_at(r->available_at, clock);
  if (const auto* r = reason->get_if<r::ManuallyDisabled>()) {
    // The date reads the same all day, and goes (or loses its year) at a
    // midnight.
    if (!r->until.ok()) return std::nullopt;
    const ZonedTime now(clock.now, clock.time_zone);
    if (now.time == nullptr) return std::nullopt;
    int y = 0, m = 0, d = 0;
    g_date_time_get_ymd(now.time, &y, &m, &d);
    const util::CalendarDate today{date::year{y}, date::month{static_cast<unsigned>(m)},
                                   date::day{static_cast<unsigned>(d)}};
    return r->until < today ? std::nullopt : next_midnight(clock);
  }
  return std::nullopt;
}

std::string max_run_text(const util::Duration& max_run) {
  // Never more than the service allows: a part of a minute is left out.
  const std::uint64_t minutes = max_run.secs() / 60;
  if (minutes == 0) return "";
  if (minutes < 60) {
    const auto n = static_cast<unsigned long>(minutes);
    // TRANSLATORS: under the grid: how long the chosen activity could run
    // if started now.
    return printf_text(ngettext("You can play for %lu minute", "You can play for %lu minutes", n), n);
  }
  // TRANSLATORS: under the grid; %s is a length of an hour or more, "1 hour
  // 30 minutes".
  return printf_text(_("You can play for %s"), hours_and_minutes(minutes).c_str());
}

}  // namespace quillarn::launcher
