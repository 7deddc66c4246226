/*
 * Tests of the launcher's state logic. remaining_time turns a deadline into time left against a
 * given or real clock, and state_from_snapshot turns a service snapshot into Idle or
 * SessionActive. SharedState publishes states to StateReaders that share one cell across copies,
 * and handle_event maps each event payload variant to a new state or to none, with its info-level
 * log lines. The helpers build entries, sessions, snapshots and events from fixed values, so
 * expected states can be written out whole. A log capture on the state target checks the exact
 * lines each event logs.
 */
#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "state/launcher_state.hpp"
#include "state/shared_state.hpp"
#include "log_capture.hpp"

namespace quillarn::launcher {

// Readable failure output for the states that carry data.
namespace state {
// gtest finds these PrintTo overloads by argument-dependent lookup in namespace state, so failures
// print entry ids, labels and durations instead of raw bytes.
void PrintTo(const Idle& v, std::ostream* os) {
  *os << "Idle[";
  for (const auto& e : v.entries) *os << e.entry_id.str() << ' ';
  *os << ']';
}
void PrintTo(const Launching& v, std::ostream* os) { *os << "Launching(" << v.entry_id << ')'; }
void PrintTo(const SessionActive& v, std::ostream* os) {
  *os << "SessionActive(" << v.label << ", " << v.session_id.to_string() << ", "
      << (v.time_remaining ? v.time_remaining->debug() : "none") << ')';
}
void PrintTo(const Error& v, std::ostream* os) { *os << "Error(" << v.message << ')'; }
}  // namespace state

namespace {

using protocol::Event;
using protocol::EventPayload;
using protocol::ServiceStateSnapshot;
using protocol::SessionInfo;
using testing::ElementsAre;
using util::Duration;
using util::EntryId;
using util::SessionId;
using util::Timestamp;

// Every session built here carries this id, so its text form appears verbatim in the expected log
// lines below.
const SessionId kSession = *SessionId::parse("6f1c2a9e-3b4d-4c5e-8f70-1a2b3c4d5e6f");

// Whole unix seconds plus a nanosecond part: at(1000, 5) is 5 ns after second 1000, which the
// remaining-time cases use to test nanosecond steps.
Timestamp at(std::int64_t unix_secs, std::uint32_t nanos = 0) {
  return Timestamp(std::chrono::sys_seconds(std::chrono::seconds(unix_secs)), nanos);
}

// Relative to the real clock, for the overloads that read the clock themselves; their results can
// only be checked within a range.
Timestamp from_now(std::chrono::seconds offset) {
  return Timestamp::from_system(std::chrono::system_clock::now() + offset);
}

// The label is derived from the id, so two entries built with the same id and flag compare equal,
// and expected states can rebuild them.
protocol::EntryView entry(std::string id, bool enabled = true) {
  protocol::EntryView e;
  e.entry_id = EntryId(id);
  e.label = "Label of " + id;
  e.enabled = enabled;
  return e;
}

// Only the label and deadline vary between sessions; id, entry, state and start time are the same
// for all.
SessionInfo session(std::string label, std::optional<Timestamp> deadline) {
  SessionInfo s;
  s.session_id = kSession;
  s.entry_id = EntryId("game");
  s.label = std::move(label);
  s.state = protocol::SessionState::Running;
  s.started_at = at(1'700'000'000);
  s.deadline = deadline;
  // Deliberately unlike the deadline: the launcher must not use it.
  s.time_remaining = Duration::from_secs(999);
  return s;
}

// entry_count is kept equal to the number of entries given.
ServiceStateSnapshot snapshot(std::vector<protocol::EntryView> entries, std::optional<SessionInfo> current) {
  ServiceStateSnapshot s;
  s.api_version = 1;
  s.policy_loaded = true;
  s.entry_count = entries.size();
  s.entries = std::move(entries);
  s.current_session = std::move(current);
  return s;
}

Event event(EventPayload payload) { return Event{1, at(1'700'000'000), std::move(payload)}; }

// ------------------------------------------------------------ remaining time

struct RemainingCase {
  const char* name;
  std::optional<Timestamp> deadline;
  Timestamp now;
  std::optional<Duration> expected;
};

// An absent deadline gives nullopt, while a deadline at or before now gives a zero Duration.
// Across a second boundary: 1091 s + 200 ns minus 1000 s + 500,000,000 ns borrows a second,
// leaving 90 s + 500,000,200 ns.
TEST(RemainingTimeTest, DeadlineAgainstNow) {
  const RemainingCase cases[] = {
      {"no deadline", std::nullopt, at(1000), std::nullopt},
      {"past", at(900), at(1000), Duration{}},
      {"exactly now", at(1000, 5), at(1000, 5), Duration{}},
      {"one nanosecond ahead", at(1000, 6), at(1000, 5), *Duration::from_parts(0, 1)},
      {"ahead across a second boundary", at(1091, 200), at(1000, 500'000'000),
       *Duration::from_parts(90, 500'000'200)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remaining_time(c.deadline, c.now), c.expected) << c.name;
  }
}

// The one-argument form reads the system clock, so an hour ahead must come out between 3540 and
// 3600 seconds.
TEST(RemainingTimeTest, ReadsTheClock) {
  EXPECT_EQ(remaining_time(std::nullopt), std::nullopt);
  EXPECT_EQ(remaining_time(from_now(-std::chrono::hours(1))), Duration{});
  auto ahead = remaining_time(from_now(std::chrono::hours(1)));
  ASSERT_TRUE(ahead.has_value());
  EXPECT_LE(ahead->secs(), 3600u);
  EXPECT_GE(ahead->secs(), 3540u);  // a minute of slack for a slow machine
}

// ------------------------------------------------------------ snapshot rule

TEST(StateFromSnapshotTest, SessionDecidesBetweenIdleAndSessionActive) {
  struct Case {
    const char* name;
    ServiceStateSnapshot snapshot;
    LauncherState expected;
  };
  // Without a session the entries pass through in snapshot order, disabled ones included; with a
  // session they are dropped and a past deadline becomes zero rather than nullopt.
  const Case cases[] = {
      {"no session: entries kept in order, disabled ones too",
       snapshot({entry("b"), entry("a", false), entry("c")}, std::nullopt),
       state::Idle{{entry("b"), entry("a", false), entry("c")}}},
      {"no session, no entries", snapshot({}, std::nullopt), state::Idle{}},
      {"session without deadline: entries dropped", snapshot({entry("a")}, session("Paint", std::nullopt)),
       state::SessionActive{"Paint", kSession, std::nullopt}},
      {"session past its deadline", snapshot({}, session("Paint", at(1'000'000'000))),
       state::SessionActive{"Paint", kSession, Duration{}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state_from_snapshot(c.snapshot), c.expected) << c.name;
  }
}

// The session reports 999 s remaining, yet the result must be about 1800 s, which only the
// 30-minute deadline can give.
TEST(StateFromSnapshotTest, RemainingTimeComesFromTheDeadlineNotTheServiceCount) {
  auto result = state_from_snapshot(snapshot({}, session("Paint", from_now(std::chrono::minutes(30)))));
  auto* active = std::get_if<state::SessionActive>(&result);
  ASSERT_NE(active, nullptr);
  ASSERT_TRUE(active->time_remaining.has_value());
  EXPECT_LE(active->time_remaining->secs(), 1800u);
  EXPECT_GE(active->time_remaining->secs(), 1740u);
}

// ------------------------------------------------------------ shared state

TEST(SharedStateTest, StartsDisconnectedAndCopiesShareOneCell) {
  // A fresh cell reads as Disconnected but does not count as a change.
  SharedState shared;
  StateReader reader = shared.reader();
  EXPECT_FALSE(reader.has_changed());
  EXPECT_EQ(reader.read(), LauncherState(state::Disconnected{}));

  // The copy shares the cell, so a state set through it reaches a reader made from the original.
  SharedState copy = shared;  // as handed to the connection thread
  copy.set(state::Launching{"paint"});
  ASSERT_TRUE(reader.has_changed());
  EXPECT_EQ(reader.read(), LauncherState(state::Launching{"paint"}));

  // A reader made after a publication still reports it: the renderer may
  // start after the connection thread has already published.
  StateReader late = copy.reader();
  EXPECT_TRUE(late.has_changed());
  EXPECT_EQ(late.read(), LauncherState(state::Launching{"paint"}));
}

// set publishes without comparing with the current state, so an equal state still marks the reader
// as changed.
TEST(SharedStateTest, EqualStateStillWakesTheReader) {
  SharedState shared;
  shared.set(state::Idle{{entry("a")}});
  StateReader reader = shared.reader();
  reader.read();
  shared.set(state::Idle{{entry("a")}});
  EXPECT_TRUE(reader.has_changed());
}

// ------------------------------------------------------------ event table

class HandleEventTest : public ::testing::Test {
protected:
  // Captures the messages and levels logged under the state target for each test.
  test_logs::LogCapture logs{kStateTarget};
};

TEST_F(HandleEventTest, EveryPayloadVariant) {
  namespace p = protocol::payload;
  struct Case {
    const char* name;
    EventPayload payload;
    std::optional<LauncherState> expected;  // nullopt: left as it was, readers not woken
    std::vector<std::string> logs_after_received;
  };
  // In each row nullopt means the state is left alone. Session ended, policy reloaded and
  // availability changes all go to Connecting, shutdown to Disconnected and suspending to
  // Suspended; the other payloads leave the state as it was.
  const std::vector<Case> cases = {
      {"state changed, no session",
       p::StateChanged{snapshot({entry("a"), entry("b")}, std::nullopt)},
       state::Idle{{entry("a"), entry("b")}},
       {"Applying state snapshot has_session=false"}},
      {"state changed, session", p::StateChanged{snapshot({entry("a")}, session("Paint", std::nullopt))},
       state::SessionActive{"Paint", kSession, std::nullopt},
       {"Applying state snapshot has_session=true"}},
      {"session started, deadline past",
       p::SessionStarted{kSession, EntryId("paint"), "Paint \"Pro\"", at(1'000'000'000), true},
       state::SessionActive{"Paint \"Pro\"", kSession, Duration{}},
       {"Session started event session_id=6f1c2a9e-3b4d-4c5e-8f70-1a2b3c4d5e6f label=Paint \"Pro\""}},
      {"session started, no deadline", p::SessionStarted{kSession, EntryId("paint"), "Paint", std::nullopt, false},
       state::SessionActive{"Paint", kSession, std::nullopt},
       {"Session started event session_id=6f1c2a9e-3b4d-4c5e-8f70-1a2b3c4d5e6f label=Paint"}},
      {"session ended",
       p::SessionEnded{kSession, EntryId("paint"), protocol::end_reason::ProcessExited{3}, Duration::from_secs(60)},
       state::Connecting{},
       {"Session ended event - setting Connecting session_id=6f1c2a9e-3b4d-4c5e-8f70-1a2b3c4d5e6f entry_id=paint "
        "reason=" + protocol::debug(protocol::SessionEndReason{protocol::end_reason::ProcessExited{3}})}},
      {"policy reloaded", p::PolicyReloaded{4}, state::Connecting{}, {}},
      {"entry availability changed", p::EntryAvailabilityChanged{EntryId("paint"), false}, state::Connecting{}, {}},
      {"system suspending", p::SystemSuspending{}, state::Suspended{}, {"System suspending; showing cover"}},
      {"system resumed", p::SystemResumed{}, std::nullopt, {"System resumed; awaiting fresh state"}},
      {"shutdown", p::Shutdown{}, state::Disconnected{}, {}},
      {"warning issued",
       p::WarningIssued{kSession, 300, Duration::from_secs(299), protocol::WarningSeverity::Warn, "5 minutes"},
       std::nullopt, {}},
      {"session expiring", p::SessionExpiring{kSession}, std::nullopt, {}},
      {"volume changed", p::VolumeChanged{40, false}, std::nullopt, {}},
      {"brightness changed", p::BrightnessChanged{70, true}, std::nullopt, {}},
      {"hud scale changed", p::HudScaleChanged{2.0}, std::nullopt, {}},
      {"internet status changed", p::InternetStatusChanged{"dns", false}, std::nullopt, {}},
      {"display mode changed", p::DisplayModeChanged{protocol::DisplayState{}}, std::nullopt, {}},
      {"audit entry", p::AuditEntry{"login", nlohmann::json::object()}, std::nullopt, {}},
  };
  // Every payload variant has a row, including any added later.
  std::set<std::size_t> covered;
  // The set counts each variant index once, so the check fails if any variant lacks a row;
  // duplicate rows do not hide a missing one.
  for (const auto& c : cases) covered.insert(c.payload.index());
  ASSERT_EQ(covered.size(), std::variant_size_v<EventPayload>);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedState shared;
    // No row expects Launching, so a left-alone state can be told apart from any state that was
    // set.
    const LauncherState before = state::Launching{"sentinel"};
    shared.set(before);
    StateReader reader = shared.reader();
    // Reading clears the changed flag, and clearing the logs drops what set logged, so the checks
    // below see only what handle_event did.
    reader.read();
    logs.clear();

    shared.handle_event(event(c.payload));

    if (c.expected) {
      ASSERT_TRUE(reader.has_changed());
      EXPECT_EQ(reader.read(), *c.expected);
    } else {
      EXPECT_FALSE(reader.has_changed());
      EXPECT_EQ(reader.read(), before);
    }
    auto lines = logs.messages();
    ASSERT_FALSE(lines.empty());
    // Every event first logs its receipt with the payload's debug text; the row lists only the
    // lines after it.
    EXPECT_EQ(lines.front(), "Received event from quillarnd event=" + protocol::debug(c.payload));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.logs_after_received);
    // Every line, including the receipt, is logged at info level.
    EXPECT_THAT(logs.levels(), testing::Each(spdlog::level::info));
  }
}

// Resuming leaves the Suspended cover in place; only the next StateChanged snapshot replaces it,
// here with an empty Idle.
TEST_F(HandleEventTest, ResumeKeepsTheCoverUntilTheNextSnapshot) {
  namespace p = protocol::payload;
  SharedState shared;
  StateReader reader = shared.reader();
  shared.handle_event(event(p::SystemSuspending{}));
  shared.handle_event(event(p::SystemResumed{}));
  EXPECT_EQ(reader.read(), LauncherState(state::Suspended{}));
  shared.handle_event(event(p::StateChanged{snapshot({}, std::nullopt)}));
  EXPECT_EQ(reader.read(), LauncherState(state::Idle{}));
}

}  // namespace
}  // namespace quillarn::launcher
