// The sentences a tile, the caption under the grid and the error page say
// about an entry, in the languages and locales a child may use, with the
// build tree's catalogues, and when they would next read differently. The clock is fixed (Monday 14 December 2026, 10:30 in
// Berlin) and the reasons' times are written in UTC, as a service may, so
// that each case also shows that times are told in the clock's zone.

#include <gtest/gtest.h>

#include <date/date.h>
#include <ostream>
#include <gtk/gtk.h>

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "app/render.hpp"
#include "tile/launcher_tile.hpp"
#include "tile/reason_text.hpp"

namespace quillarn::util {
// Moments as a reader of a failure wants them.
void PrintTo(const Timestamp& at, std::ostream* out) { *out << date::format("%FT%TZ", at.secs()); }
}  // namespace quillarn::util

namespace quillarn::launcher {
namespace {

namespace reason = protocol::reason;
using protocol::ReasonCode;
using util::Duration;

// Unwraps the parse result directly, so every literal passed here has to be a well-formed RFC 3339
// moment; the tables write them in UTC with a trailing Z.
util::Timestamp at(const char* rfc3339) { return *util::Timestamp::parse_rfc3339(rfc3339); }
util::CalendarDate day(const char* text) { return *util::parse_calendar_date(text); }
// Whole minutes as seconds, e.g. minutes(70) is 4200 seconds, which the notes read as 1 hour 10
// minutes.
Duration minutes(std::uint64_t n) { return Duration::from_secs(n * 60); }

// 09:30 UTC is 10:30 in Berlin, which keeps UTC+1 in December, so the next Berlin midnight falls
// at 23:00 UTC and every expected time below is one hour later than the UTC moment in the reason.
const TextClock kClock{at("2026-12-14T09:30:00Z"), "Europe/Berlin"};

// The locale each column of the table runs in.
const std::map<std::string, const char*> kLocales{
    {"C", "C.UTF-8"}, {"en_US", "en_US.UTF-8"}, {"de", "de_DE.UTF-8"}, {"pl", "pl_PL.UTF-8"}, {"ar", "ar_EG.UTF-8"},
};

// One row of the table: what labels it in SCOPED_TRACE, and subject is fed to reason_note with
// kClock when it holds a ReasonCode, or to max_run_text when it holds a Duration.
struct Case {
  const char* what;
  // A reason's note, or the caption's "how long" for a length of time.
  std::variant<ReasonCode, Duration> subject;
  // Keyed by the kLocales column names; a column left out of a row is simply not checked for that
  // row, so a row may cover one locale or all five.
  std::map<std::string, std::string> says;
};

ReasonCode outside(const char* next) { return ReasonCode{reason::OutsideTimeWindow{at(next)}}; }
ReasonCode cooldown(const char* until) { return ReasonCode{reason::CooldownActive{at(until)}}; }
// Balance and requirement are both in minutes, and the note names their difference, e.g.
// tokens(10, 12) asks for 2 more minutes.
ReasonCode tokens(std::uint64_t balance, std::uint64_t required) {
  return ReasonCode{reason::TokensInsufficient{minutes(balance), minutes(required)}};
}

// Times convert to Berlin and days count by Berlin's calendar: 23:30Z on the 14th is 00:30 on the
// 15th there, hence "tomorrow". Missing time rounds up while playable time rounds down: 130 − 100
// seconds to earn reads as 1 minute, 25 min 59 s to play reads as 25 minutes, and 59 seconds to
// play gives an empty caption. The Polish and Arabic rows cover each plural form, such as minutę,
// minuty and minut for 1, 2 or 22, and 5.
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

// The parameter is a key of kLocales, not a locale name; kLocales.at throws for any other key.
class ReasonText : public ::testing::TestWithParam<std::string> {
protected:
  // GNU gettext consults LANGUAGE before the locale when picking a catalogue, so it is cleared to
  // make setlocale the only input; setlocale returns null when the named locale is not installed,
  // and the ASSERT then stops the test before any comparison runs.
  void SetUp() override {
    // The language comes from the locale alone.
    unsetenv("LANGUAGE");
    ASSERT_NE(std::setlocale(LC_ALL, kLocales.at(GetParam())), nullptr)
        << kLocales.at(GetParam()) << " is not installed; scripts/setup makes it";
  }
  // Restores a fixed locale after each column, so the plain TESTs below, which expect the English
  // sentences, do not run in whichever locale the last parameter set.
  void TearDown() override { std::setlocale(LC_ALL, "C.UTF-8"); }
};

// For every case that has text for this column, the text reason_note or max_run_text produces must
// match it exactly, digits, separators and plural forms included.
TEST_P(ReasonText, SaysEachCaseAsTheLanguageAndLocaleWriteIt) {
  for (const Case& c : kCases) {
    const auto expected = c.says.find(GetParam());
    if (expected == c.says.end()) continue;
    SCOPED_TRACE(c.what);
    // get_if yields null for the Duration alternative, which takes the max_run_text branch
    // instead.
    if (const auto* r = std::get_if<ReasonCode>(&c.subject)) {
      EXPECT_EQ(reason_note(*r, kClock), expected->second);
    } else {
      EXPECT_EQ(max_run_text(std::get<Duration>(c.subject)), expected->second);
    }
  }
}

// Whatever a reason holds, a child never reads its diagnostic form: every
// case, in every language, is a sentence without braces or field names.
TEST_P(ReasonText, NoNoteIsADiagnosticForm) {
  // Unlike the table test, this runs every reason case in every locale, including columns for
  // which a row gives no expected text.
  for (const Case& c : kCases) {
    const auto* r = std::get_if<ReasonCode>(&c.subject);
    // Duration rows are left out because max_run_text legitimately returns an empty string for
    // less than a minute.
    if (r == nullptr) continue;
    SCOPED_TRACE(c.what);
    const std::string text = reason_note(*r, kClock);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('{'), std::string::npos) << text;
    EXPECT_EQ(text.find('_'), std::string::npos) << text;
  }
}

// The error page after a refusal says, under its message, what the caption
// said of the tile: the first reason's note, drawn by the window's own
// rendering of the state.
TEST_P(ReasonText, TheErrorPageSaysWhatTheCaptionSays) {
  // Static so GTK is initialised once for all five parameterised runs; the comma operator calls
  // gtk_disable_setlocale first so gtk_init_check does not reset the locale the fixture just
  // chose, and the result is whether a display could be opened.
  static const bool have_display = (gtk_disable_setlocale(), gtk_init_check());
  ASSERT_TRUE(have_display) << "no display: run the tests under xvfb-run";
  // The stack starts with a floating reference; ref_sink makes it the test's own, which the final
  // g_object_unref drops together with every child page.
  GtkWidget* stack = g_object_ref_sink(gtk_stack_new());
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* heading = gtk_label_new(nullptr);
  GtkWidget* sentence = gtk_label_new(nullptr);
  gtk_box_append(GTK_BOX(page), heading);
  gtk_box_append(GTK_BOX(page), sentence);
  // The empty "grid" page is added first and so is the stack's visible child at the start; the
  // later check that "error" is visible therefore shows render_state switched pages.
  gtk_stack_add_named(GTK_STACK(stack), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), "grid");
  gtk_stack_add_named(GTK_STACK(stack), page, "error");
  const RenderWidgets widgets{.stack = GTK_STACK(stack),
                              .error_label = GTK_LABEL(heading),
                              .error_sentence = GTK_LABEL(sentence)};
  // A hidden sentence label reads as "<hidden>", so a label that is hidden can be told from one
  // that is shown with empty text.
  const auto shown = [&] {
    return gtk_widget_get_visible(sentence) ? std::string(gtk_label_get_text(GTK_LABEL(sentence))) : "<hidden>";
  };

  for (const Case& c : kCases) {
    const auto expected = c.says.find(GetParam());
    const auto* r = std::get_if<ReasonCode>(&c.subject);
    if (expected == c.says.end() || r == nullptr) continue;
    SCOPED_TRACE(c.what);
    // The message given here stands for the heading; the heading is compared only in the C column,
    // where it is expected to read exactly as given.
    render_state(state::Error{"Cooldown period active", *r, util::EntryId("paint")}, widgets, kClock);
    EXPECT_EQ(shown(), expected->second);
    EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(stack)), "error");
    if (GetParam() == "C") {
      EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(heading)), "Cooldown period active");
    }
  }
  // A launch that failed, rather than one refused, has no reason to tell.
  render_state(state::Error{"Launch failed: Connection closed", std::nullopt, util::EntryId("paint")}, widgets,
               kClock);
  // Runs after the loop has left the sentence visible, so this shows that render_state hides it
  // again when the error carries no reason, rather than relying on a fresh label.
  EXPECT_EQ(shown(), "<hidden>");
  // Releases the reference taken by g_object_ref_sink; the heading, sentence and pages go with the
  // stack.
  g_object_unref(stack);
}

// When each note would next read differently, with the clock at 10:30 on
// Monday 14 December in Berlin (next midnight: 23:00 UTC): the first
// midnight or the moment the note names, whichever comes first; never for
// a note without a time still to come. Up to that moment the note reads as
// it does now.
TEST(ReasonChangesAt, TheNextMidnightOrTheMomentNamed) {
  // Midnight starting 15 December in Berlin, expressed in UTC.
  const auto midnight = at("2026-12-14T23:00:00Z");
  // The cases run as follows: 14:00Z comes before midnight and is named itself, while the 15th and
  // the 30th change at midnight first. A start at 09:00Z or a break ending at exactly 09:30Z is
  // not still to come, so it yields nothing. A switch-off until today (the 14th) still changes at
  // midnight, but the 13th yields nothing. A group takes the moment of the reason it wraps, and
  // the fractional .5 second must survive unchanged.
  const std::vector<std::pair<ReasonCode, std::optional<util::Timestamp>>> cases{
      {outside("2026-12-14T14:00:00Z"), at("2026-12-14T14:00:00Z")},
      {outside("2026-12-15T07:00:00Z"), midnight},
      {outside("2026-12-30T07:00:00Z"), midnight},
      {outside("2026-12-14T09:00:00Z"), std::nullopt},
      {ReasonCode{reason::OutsideTimeWindow{std::nullopt}}, std::nullopt},
      {cooldown("2026-12-14T13:30:00.5Z"), at("2026-12-14T13:30:00.5Z")},
      {cooldown("2026-12-15T07:00:00Z"), midnight},
      {cooldown("2026-12-14T09:30:00Z"), std::nullopt},
      {ReasonCode{reason::ManuallyDisabled{day("2026-12-24")}}, midnight},
      {ReasonCode{reason::ManuallyDisabled{day("2026-12-14")}}, midnight},
      {ReasonCode{reason::ManuallyDisabled{day("2026-12-13")}}, std::nullopt},
      {ReasonCode{reason::GroupRestricted{util::GroupId("g"), "Games", cooldown("2026-12-14T13:30:00Z")}},
       at("2026-12-14T13:30:00Z")},
      {ReasonCode{reason::QuotaExhausted{minutes(60), minutes(60)}}, std::nullopt},
      {tokens(5, 15), std::nullopt},
      {ReasonCode{reason::RequiredInputUnavailable{{protocol::InputDeviceType::Gamepad}}}, std::nullopt},
  };
  for (const auto& [r, expected] : cases) {
    // The trace shows the note as it reads now, which identifies the failing case better than the
    // reason object.
    SCOPED_TRACE(reason_note(r, kClock));
    const auto changes = reason_changes_at(r, kClock);
    EXPECT_EQ(changes, expected);
    if (changes) {
      // One second earlier with the same fraction, e.g. 13:30:00.5 becomes 13:29:59.5; the note
      // there must already read as it does at kClock, so nothing changes between now and the
      // reported moment.
      const TextClock just_before{util::Timestamp(changes->secs() - std::chrono::seconds(1), changes->subsec_nanos()),
                                  kClock.time_zone};
      EXPECT_EQ(reason_note(r, just_before), reason_note(r, kClock));
    }
  }
}

// The note itself across those moments: "tomorrow" becomes "today" at
// midnight, and a break's time gives way to the plain sentence once it is
// over.
TEST(ReasonChangesAt, TheNoteReadsDifferentlyFromThatMoment) {
  // 23:59 in Berlin, one minute before midnight, when 08:00 on the 15th is still "tomorrow".
  const TextClock late{at("2026-12-14T22:59:00Z"), "Europe/Berlin"};
  const ReasonCode morning = outside("2026-12-15T07:00:00Z");
  EXPECT_EQ(reason_note(morning, late), "You can start this tomorrow at 08:00");
  const auto midnight = reason_changes_at(morning, late);
  ASSERT_TRUE(midnight.has_value());
  // At exactly the reported moment the same morning start loses its "tomorrow", so the boundary is
  // inclusive.
  EXPECT_EQ(reason_note(morning, TextClock{*midnight, "Europe/Berlin"}), "You can start this at 08:00");

  // At exactly the end of the break it reads as "Take a break first", the sentence the table
  // expects for a break that is already over.
  const ReasonCode rest = cooldown("2026-12-14T13:30:00Z");
  EXPECT_EQ(reason_note(rest, kClock), "Take a break until 14:30");
  const auto over = reason_changes_at(rest, kClock);
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(reason_note(rest, TextClock{*over, "Europe/Berlin"}), "Take a break first");
}

// The name generator turns each key into the test-name suffix, e.g.
// ReasonText.SaysEachCase…/en_US; every value must also be a key of kLocales.
INSTANTIATE_TEST_SUITE_P(Locales, ReasonText, ::testing::Values("C", "en_US", "de", "pl", "ar"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quillarn::launcher

// The build tree's catalogues, as the GUI module would find them beside
// itself.
int main(int argc, char** argv) {
  // Binds the package's text domain to the build tree's message catalogues before any test runs,
  // asks gettext for UTF-8 whatever the locale's charset, and makes that domain the default for
  // plain gettext calls.
  bindtextdomain(GETTEXT_PACKAGE, QUILLARN_BUILD_LOCALE_DIR);
  bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
  textdomain(GETTEXT_PACKAGE);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
