// The sentences a tile and the caption under the grid say about an entry,
// in the languages and locales a child may use, with the build tree's
// catalogues. The clock is fixed (Monday 14 December 2026, 10:30 in
// Berlin) and the reasons' times are written in UTC, as a service may, so
// that each case also shows that times are told in the clock's zone.

#include <gtest/gtest.h>

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "tile/launcher_tile.hpp"
#include "tile/reason_text.hpp"

namespace quillarn::launcher {
namespace {

namespace reason = protocol::reason;
using protocol::ReasonCode;
using util::Duration;

util::Timestamp at(const char* rfc3339) { return *util::Timestamp::parse_rfc3339(rfc3339); }
util::CalendarDate day(const char* text) { return *util::parse_calendar_date(text); }
Duration minutes(std::uint64_t n) { return Duration::from_secs(n * 60); }

const TextClock kClock{at("2026-12-14T09:30:00Z"), "Europe/Berlin"};

// The locale each column of the table runs in.
const std::map<std::string, const char*> kLocales{
    {"C", "C.UTF-8"}, {"en_US", "en_US.UTF-8"}, {"de", "de_DE.UTF-8"}, {"pl", "pl_PL.UTF-8"}, {"ar", "ar_EG.UTF-8"},
};

struct Case {
  const char* what;
  // A reason's tooltip, or the caption's "how long" for a length of time.
  std::variant<ReasonCode, Duration> subject;
  std::map<std::string, std::string> says;
};

ReasonCode outside(const char* next) { return ReasonCode{reason::OutsideTimeWindow{at(next)}}; }
ReasonCode cooldown(const char* until) { return ReasonCode{reason::CooldownActive{at(until)}}; }
ReasonCode tokens(std::uint64_t balance, std::uint64_t required) {
  return ReasonCode{reason::TokensInsufficient{minutes(balance), minutes(required)}};
}

const std::vector<Case> kCases{
    {"window opens today",
     outside("2026-12-14T14:00:00Z"),
     {{"C", "You can start this at 15:00"},
      {"en_US", "You can start this at 3:00 PM"},
      {"de", "Das kannst du ab 15:00 starten"},
      {"pl", "Możesz to włączyć o 15:00"},
      {"ar", "يمكنك تشغيله الساعة 3:00 م"}}},
    {"window opens tomorrow, by the clock's zone though still today in UTC",
     outside("2026-12-14T23:30:00Z"),
     {{"C", "You can start this tomorrow at 00:30"},
      {"en_US", "You can start this tomorrow at 12:30 AM"},
      {"de", "Das kannst du morgen ab 00:30 starten"},
      {"pl", "Możesz to włączyć jutro o 00:30"},
      {"ar", "يمكنك تشغيله غدًا الساعة 12:30 ص"}}},
    {"window opens on a weekday",
     outside("2026-12-18T07:00:00Z"),
     {{"C", "You can start this on Friday at 08:00"},
      {"en_US", "You can start this on Friday at 8:00 AM"},
      {"de", "Das kannst du am Freitag ab 08:00 starten"},
      {"pl", "Możesz to włączyć w piątek o 08:00"},
      {"ar", "يمكنك تشغيله يوم الجمعة الساعة 8:00 ص"}}},
    {"window opens more than a week away",
     outside("2026-12-21T07:00:00Z"),
     {{"C", "Outside allowed time window"}, {"de", "Jetzt ist dafür nicht die richtige Zeit"}}},
    {"window start already past", outside("2026-12-14T09:00:00Z"), {{"C", "Outside allowed time window"}}},
    {"window without a start",
     ReasonCode{reason::OutsideTimeWindow{}},
     {{"C", "Outside allowed time window"}, {"ar", "هذا ليس الوقت المسموح به"}}},
    {"break until today",
     cooldown("2026-12-14T13:30:00Z"),
     {{"C", "Take a break until 14:30"},
      {"en_US", "Take a break until 2:30 PM"},
      {"de", "Mach eine Pause bis 14:30"},
      {"pl", "Zrób sobie przerwę do 14:30"},
      {"ar", "خذ استراحة حتى الساعة 2:30 م"}}},
    {"break until tomorrow",
     cooldown("2026-12-15T07:00:00Z"),
     {{"C", "Take a break until tomorrow at 08:00"}, {"de", "Mach eine Pause bis morgen um 08:00"}}},
    {"break already over", cooldown("2026-12-14T09:29:00Z"), {{"C", "Take a break first"}}},
    {"quota used up",
     ReasonCode{reason::QuotaExhausted{minutes(60), minutes(60)}},
     {{"C", "Today's time for this is used up"},
      {"de", "Die Zeit dafür ist für heute aufgebraucht"},
      {"ar", "انتهى وقت هذا اليوم"}}},
    {"1 minute to earn",
     tokens(10, 11),
     {{"C", "Earn 1 more minute to start this"},
      {"de", "Sammle noch 1 Minute, dann kannst du das starten"},
      {"pl", "Zdobądź jeszcze 1 minutę, żeby to włączyć"},
      {"ar", "اجمع دقيقة أخرى لتشغيله"}}},
    {"2 minutes to earn",
     tokens(10, 12),
     {{"C", "Earn 2 more minutes to start this"},
      {"pl", "Zdobądź jeszcze 2 minuty, żeby to włączyć"},
      {"ar", "اجمع دقيقتين أخريين لتشغيله"}}},
    {"5 minutes to earn",
     tokens(10, 15),
     {{"pl", "Zdobądź jeszcze 5 minut, żeby to włączyć"}, {"ar", "اجمع 5 دقائق أخرى لتشغيله"}}},
    {"10 minutes to earn", tokens(5, 15), {{"C", "Earn 10 more minutes to start this"}}},
    {"22 minutes to earn",
     tokens(10, 32),
     {{"pl", "Zdobądź jeszcze 22 minuty, żeby to włączyć"}, {"ar", "اجمع 22 دقيقة أخرى لتشغيله"}}},
    {"part of a minute to earn counts as one",
     ReasonCode{reason::TokensInsufficient{Duration::from_secs(100), Duration::from_secs(130)}},
     {{"C", "Earn 1 more minute to start this"}}},
    {"more than an hour to earn",
     tokens(0, 70),
     {{"C", "Earn 1 hour 10 minutes more to start this"},
      {"de", "Sammle noch 1 Stunde 10 Minuten, dann kannst du das starten"},
      {"pl", "Zdobądź jeszcze 1 godzinę 10 minut, żeby to włączyć"}}},
    {"another session with time left",
     ReasonCode{reason::SessionActive{util::EntryId("paint"), minutes(25)}},
     {{"C", "Something else is running for 25 more minutes"},
      {"pl", "Coś innego działa jeszcze przez 25 minut"},
      {"ar", "هناك شيء آخر يعمل لمدة 25 دقيقة أخرى"}}},
    {"another session without an end",
     ReasonCode{reason::SessionActive{util::EntryId("paint"), std::nullopt}},
     {{"C", "Something else is running right now"}, {"de", "Gerade läuft schon etwas anderes"}}},
    {"switched off until a date",
     ReasonCode{reason::ManuallyDisabled{day("2026-12-24")}},
     {{"C", "Switched off until 24 December"},
      {"de", "Ausgeschaltet bis zum 24. Dezember"},
      {"pl", "Wyłączone do 24 grudnia"},
      {"ar", "متوقف حتى 24 ديسمبر"}}},
    {"switched off until next year",
     ReasonCode{reason::ManuallyDisabled{day("2027-01-06")}},
     {{"C", "Switched off until 6 January 2027"}, {"de", "Ausgeschaltet bis zum 6. Januar 2027"}}},
    {"switched off until a date gone by",
     ReasonCode{reason::ManuallyDisabled{day("2026-12-01")}},
     {{"C", "A parent switched this off"}}},
    {"disabled, with the service's own words left out",
     ReasonCode{reason::Disabled{"maintenance window 4"}},
     {{"C", "This is switched off"}, {"ar", "هذا متوقف"}}},
    {"no internet",
     ReasonCode{reason::InternetUnavailable{"dns"}},
     {{"C", "This needs the internet, which isn't working right now"},
      {"de", "Dafür braucht es Internet, und das geht gerade nicht"}}},
    {"unsupported kind",
     ReasonCode{reason::UnsupportedKind{protocol::EntryKindTag::Steam}},
     {{"C", "This can't start on this computer"}, {"pl", "Tego nie da się włączyć na tym komputerze"}}},
    {"not ready",
     ReasonCode{reason::NotReady{protocol::EntryKindTag::Vm}},
     {{"C", "This isn't ready yet, try again soon"}, {"de", "Das ist noch nicht bereit, versuch es gleich nochmal"}}},
    {"a group around a time",
     ReasonCode{reason::GroupRestricted{util::GroupId("g"), "Games", cooldown("2026-12-14T13:30:00Z")}},
     {{"C", "Games: Take a break until 14:30"}, {"en_US", "Games: Take a break until 2:30 PM"}}},
    {"play for 1 minute",
     minutes(1),
     {{"C", "You can play for 1 minute"},
      {"de", "Du kannst 1 Minute spielen"},
      {"pl", "Możesz grać przez 1 minutę"},
      {"ar", "يمكنك اللعب لمدة دقيقة واحدة"}}},
    {"play for 2 minutes",
     minutes(2),
     {{"pl", "Możesz grać przez 2 minuty"}, {"ar", "يمكنك اللعب لمدة دقيقتين"}}},
    {"play for 5 minutes", minutes(5), {{"pl", "Możesz grać przez 5 minut"}, {"ar", "يمكنك اللعب لمدة 5 دقائق"}}},
    {"play for 22 minutes",
     minutes(22),
     {{"pl", "Możesz grać przez 22 minuty"}, {"ar", "يمكنك اللعب لمدة 22 دقيقة"}}},
    {"play for 25 minutes and some seconds, which are not promised",
     Duration::from_secs(25 * 60 + 59),
     {{"C", "You can play for 25 minutes"}, {"de", "Du kannst 25 Minuten spielen"}}},
    {"play for two hours",
     minutes(120),
     {{"C", "You can play for 2 hours"}, {"pl", "Możesz grać przez 2 godziny"}, {"ar", "يمكنك اللعب لمدة ساعتين"}}},
    {"play for an hour and a half",
     minutes(90),
     {{"C", "You can play for 1 hour 30 minutes"},
      {"de", "Du kannst 1 Stunde 30 Minuten spielen"},
      {"ar", "يمكنك اللعب لمدة ساعة واحدة و30 دقيقة"}}},
    {"less than a minute to play", Duration::from_secs(59), {{"C", ""}}},
};

class ReasonText : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    // The language comes from the locale alone.
    unsetenv("LANGUAGE");
    ASSERT_NE(std::setlocale(LC_ALL, kLocales.at(GetParam())), nullptr)
        << kLocales.at(GetParam()) << " is not installed; scripts/setup makes it";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C.UTF-8"); }
};

TEST_P(ReasonText, SaysEachCaseAsTheLanguageAndLocaleWriteIt) {
  for (const Case& c : kCases) {
    const auto expected = c.says.find(GetParam());
    if (expected == c.says.end()) continue;
    SCOPED_TRACE(c.what);
    if (const auto* r = std::get_if<ReasonCode>(&c.subject)) {
      EXPECT_EQ(reason_tooltip(*r, kClock), expected->second);
    } else {
      EXPECT_EQ(max_run_text(std::get<Duration>(c.subject)), expected->second);
    }
  }
}

// Whatever a reason holds, a child never reads its diagnostic form: every
// case, in every language, is a sentence without braces or field names.
TEST_P(ReasonText, NoTooltipIsADiagnosticForm) {
  for (const Case& c : kCases) {
    const auto* r = std::get_if<ReasonCode>(&c.subject);
    if (r == nullptr) continue;
    SCOPED_TRACE(c.what);
    const std::string text = reason_tooltip(*r, kClock);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('{'), std::string::npos) << text;
    EXPECT_EQ(text.find('_'), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, ReasonText, ::testing::Values("C", "en_US", "de", "pl", "ar"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quillarn::launcher

// The build tree's catalogues, as the GUI module would find them beside
// itself.
int main(int argc, char** argv) {
  bindtextdomain(GETTEXT_PACKAGE, QUILLARN_BUILD_LOCALE_DIR);
  bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
  textdomain(GETTEXT_PACKAGE);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
