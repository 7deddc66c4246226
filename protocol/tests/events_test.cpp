/*
 * Checks the event-line decoder end to end: each case wraps a payload in a full envelope with
 * `event`, feeds the text to `decode_event_line`, and either inspects the decoded Event or matches
 * part of the error text, using the table runner from decode_table.hpp. The cases cover every
 * payload tag, every end-reason tag nested in session_ended, the severity spellings, duplicate-key
 * refusal, very deep nesting and the debug text of decoded payloads. Error paths are dotted from
 * the envelope root, so anything inside the payload starts with "payload." while envelope keys
 * such as timestamp carry no prefix. In the fmt format strings, doubled braces stand for literal
 * JSON braces.
 */
#include "quillarn/protocol/events.hpp"

#include <fmt/format.h>

#include "decode_table.hpp"

namespace quillarn::protocol {
namespace {

using testing::DecodeCase;
using testing::expect_spellings;
using testing::picked;
using testing::run_cases;

// Session id shared by every session payload. It is a lowercase hyphenated UUID, so the debug-form
// test can expect it back verbatim inside SessionId(...).
constexpr const char* kSid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Pastes `payload` unchanged into an envelope with api_version 1 and a fixed UTC timestamp. The
// payload must itself be valid JSON, or the case turns into a parse-error case. In the format
// string "{{" and "}}" become single braces and the lone "{}" takes the payload.
std::string event(std::string_view payload) {
  return fmt::format(R"({{"api_version":1,"timestamp":"2026-12-13T09:00:00Z","payload":{}}})", payload);
}

// Checks only which alternative the payload variant holds, not its fields. On failure it prints
// the event's debug form, so the variant that did come out is visible.
template <class T>
std::function<void(const Event&)> is() {
  return [](const Event& e) { EXPECT_TRUE(std::holds_alternative<T>(e.payload)) << debug(e); };
}

// Adapts decode_event_line to the one-argument callable that run_cases calls with each case's JSON
// text.
Result<Event> decode_line(const std::string& text) { return decode_event_line(text); }

TEST(EventDecoding, PayloadVariants) {
  using namespace payload;
  // One case per payload tag, plus envelope and parse failures. An empty third member means the
  // line must decode, and the fourth, when given, inspects the result. The "type as the last key"
  // case shows the tag need not come first in the payload object. The "trailing text" case shows
  // that anything after the envelope object, even another object, makes the whole line a parse
  // error.
  std::vector<DecodeCase<Event>> cases = {
      {"state_changed with only the required keys",
       event(R"({"type":"state_changed","api_version":1,"policy_loaded":true,"entry_count":0})"), "",
       [](const Event& e) {
         // Only the tag and the four required snapshot keys are given, so the optional
         // current_session, entries and internet_status must come out empty rather than fail.
         const auto& s = std::get<StateChanged>(e.payload).snapshot;
         EXPECT_FALSE(s.current_session);
         EXPECT_TRUE(s.entries.empty());
         EXPECT_TRUE(s.internet_status.empty());
       }},
      {"type as the last key",
       event(R"({"api_version":1,"policy_loaded":false,"entry_count":2,"type":"state_changed"})"), "",
       [](const Event& e) { EXPECT_EQ(std::get<StateChanged>(e.payload).snapshot.entry_count, 2u); }},
      {"state_changed errors keep the payload path",
       event(R"({"type":"state_changed","api_version":1,"policy_loaded":true,"entry_count":1,"entries":[{"entry_id":"a"}]})"),
       "payload.entries[0].label: missing required key"},
      {"session_started defaults confirm_on_close",
       event(fmt::format(R"({{"type":"session_started","session_id":"{}","entry_id":"tuxpaint","label":"Tux Paint"}})", kSid)),
       "",
       [](const Event& e) {
         // The payload omits confirm_on_close and deadline. The check shows that the first
         // defaults to true and the second to empty.
         const auto& s = std::get<SessionStarted>(e.payload);
         EXPECT_TRUE(s.confirm_on_close);
         EXPECT_FALSE(s.deadline);
         EXPECT_EQ(s.label, "Tux Paint");
       }},
      {"warning_issued",
       event(fmt::format(R"({{"type":"warning_issued","session_id":"{}","threshold_seconds":300,)"
                         R"("time_remaining":{{"secs":299,"nanos":5}},"severity":"critical"}})", kSid)),
       "",
       [](const Event& e) { EXPECT_EQ(std::get<WarningIssued>(e.payload).severity, WarningSeverity::Critical); }},
      {"unknown severity",
       event(fmt::format(R"({{"type":"warning_issued","session_id":"{}","threshold_seconds":300,)"
                         R"("time_remaining":{{"secs":299,"nanos":5}},"severity":"dire"}})", kSid)),
       R"(payload.severity: unknown value "dire")"},
      {"session_expiring", event(fmt::format(R"({{"type":"session_expiring","session_id":"{}"}})", kSid)), "",
       is<SessionExpiring>()},
      {"process exited without a code",
       event(fmt::format(R"({{"type":"session_ended","session_id":"{}","entry_id":"a","reason":{{"type":"process_exited"}},)"
                         R"("duration":{{"secs":60,"nanos":0}}}})", kSid)),
       "",
       [](const Event& e) {
         // The reason object has only its tag, so exit_code must be an empty optional rather than
         // zero.
         const auto& r = std::get<SessionEnded>(e.payload).reason;
         EXPECT_EQ(std::get<end_reason::ProcessExited>(r).exit_code, std::nullopt);
       }},
      {"process exited with a negative code",
       event(fmt::format(R"({{"type":"session_ended","session_id":"{}","entry_id":"a","reason":{{"exit_code":-9,"type":"process_exited"}},)"
                         R"("duration":{{"secs":60,"nanos":0}}}})", kSid)),
       "",
       [](const Event& e) {
         // Here exit_code precedes the tag inside the reason, and the negative value -9 must
         // survive as a signed code.
         EXPECT_EQ(std::get<end_reason::ProcessExited>(std::get<SessionEnded>(e.payload).reason).exit_code, -9);
       }},
      {"launch_failed needs its error",
       event(fmt::format(R"({{"type":"session_ended","session_id":"{}","entry_id":"a","reason":{{"type":"launch_failed"}},)"
                         R"("duration":{{"secs":0,"nanos":0}}}})", kSid)),
       "payload.reason.error: missing required key"},
      {"policy_reloaded", event(R"({"type":"policy_reloaded","entry_count":12})"), "", is<PolicyReloaded>()},
      {"entry_availability_changed", event(R"({"type":"entry_availability_changed","entry_id":"a","enabled":false})"),
       "", is<EntryAvailabilityChanged>()},
      {"volume_changed", event(R"({"type":"volume_changed","percent":40,"muted":true})"), "", is<VolumeChanged>()},
      {"volume out of range", event(R"({"type":"volume_changed","percent":300,"muted":true})"),
       "payload.percent: expected an unsigned 8-bit integer, got number 300"},
      {"brightness_changed", event(R"({"type":"brightness_changed","percent":40,"auto_enabled":false})"), "",
       is<BrightnessChanged>()},
      {"integer scale factor", event(R"({"type":"hud_scale_changed","factor":2})"), "",
       [](const Event& e) { EXPECT_EQ(std::get<HudScaleChanged>(e.payload).factor, 2.0); }},
      {"internet_status_changed", event(R"({"type":"internet_status_changed","target":"dns","available":true})"), "",
       is<InternetStatusChanged>()},
      {"display_mode_changed", event(R"({"type":"display_mode_changed","state":{"mode":"mirror","primary":"eDP-1"}})"),
       "", [](const Event& e) {
         // The display state is a nested object. "mirror" must map to DisplayMode::Mirror, and the
         // extra "primary" key must not stop decoding.
         EXPECT_EQ(std::get<DisplayModeChanged>(e.payload).state.mode, DisplayMode::Mirror);
       }},
      {"suspending", event(R"({"type":"system_suspending"})"), "", is<SystemSuspending>()},
      {"resumed", event(R"({"type":"system_resumed"})"), "", is<SystemResumed>()},
      {"shutdown ignores extra keys", event(R"({"type":"shutdown","reason":1})"), "", is<Shutdown>()},
      {"audit with null details", event(R"({"type":"audit_entry","event_type":"login","details":null})"), "",
       [](const Event& e) { EXPECT_TRUE(std::get<AuditEntry>(e.payload).details.is_null()); }},
      {"audit without details", event(R"({"type":"audit_entry","event_type":"login"})"),
       "payload.details: missing required key"},
      {"unknown type", event(R"({"type":"robot_arrived"})"), R"(payload.type: unknown value "robot_arrived")"},
      {"missing type", event(R"({"entry_count":1})"), "payload.type: missing required key"},
      {"type not a string", event(R"({"type":7})"), "payload.type: expected a string, got number 7"},
      {"missing timestamp", R"({"api_version":1,"payload":{"type":"shutdown"}})", "timestamp: missing required key"},
      {"timestamp offsets don't matter",
       R"({"api_version":1,"timestamp":"2026-12-13T11:00:00+02:00","payload":{"type":"shutdown"}})", "",
       [](const Event& e) { EXPECT_EQ(e.timestamp, Timestamp::parse_rfc3339("2026-12-13T09:00:00Z")); }},
      {"trailing text", event(R"({"type":"shutdown"})") + " {}", "parse error"},
      {"not JSON", "hello", "parse error"},
      {"empty line", "", "parse error"},
  };
  // Each case runs under a trace of its name and JSON, and a failing case only adds a failure, so
  // the remaining cases still run.
  run_cases(cases, decode_line);
}

TEST(EventDecoding, EveryEndReasonTagPicksItsVariant) {
  // Builds a session_ended event around the given reason object, with every other field fixed, so
  // only the reason varies between cases.
  auto ended = [](std::string_view reason) {
    return event(fmt::format(R"({{"type":"session_ended","session_id":"{}","entry_id":"a","reason":{},)"
                             R"("duration":{{"secs":1,"nanos":0}}}})", kSid, reason));
  };
  // Compares the reason's debug text. Unit tags show their bare variant name, and tags with data
  // show their fields in braces, with optionals as Some(...) and strings quoted.
  auto shows = [](std::string expected) {
    return [expected](const Event& e) { EXPECT_EQ(debug(std::get<payload::SessionEnded>(e.payload).reason), expected); };
  };
  // The last three cases show that errors in the reason's tag are reported at payload.reason.type,
  // whether the tag is unknown, missing or null.
  std::vector<DecodeCase<Event>> cases = {
      {"expired", ended(R"({"type":"expired"})"), "", shows("Expired")},
      {"user_stop", ended(R"({"type":"user_stop"})"), "", shows("UserStop")},
      {"admin_stop", ended(R"({"type":"admin_stop"})"), "", shows("AdminStop")},
      {"process_exited", ended(R"({"type":"process_exited","exit_code":3})"), "", shows("ProcessExited { exit_code: Some(3) }")},
      {"policy_stop", ended(R"({"type":"policy_stop"})"), "", shows("PolicyStop")},
      {"service_shutdown", ended(R"({"type":"service_shutdown"})"), "", shows("ServiceShutdown")},
      {"launch_failed", ended(R"({"type":"launch_failed","error":"no such file"})"), "",
       shows(R"(LaunchFailed { error: "no such file" })")},
      {"unknown tag", ended(R"({"type":"crashed"})"), R"(payload.reason.type: unknown value "crashed")"},
      {"missing tag", ended(R"({"exit_code":1})"), "payload.reason.type: missing required key"},
      {"tag not a string", ended(R"({"type":null})"), "payload.reason.type: expected a string, got null"},
  };
  run_cases(cases, decode_line);
}

TEST(EventDecoding, SeveritySpellings) {
  // Checks that each severity encodes to its JSON name and debug name and decodes back. It also
  // checks that an unknown name fails at payload.severity with "info", "warn" and "critical"
  // listed in this order.
  expect_spellings<WarningSeverity>(
      {{WarningSeverity::Info, "info", "Info"},
       {WarningSeverity::Warn, "warn", "Warn"},
       {WarningSeverity::Critical, "critical", "Critical"}},
      "payload.severity", [](const std::string& name) {
        // `name` is already JSON text with its quotes, so it is spliced in bare after "severity":.
        // picked then returns either the decoded severity or the decoding error unchanged.
        return picked(decode_event_line(event(fmt::format(R"({{"type":"warning_issued","session_id":"{}",)"
                                                          R"("threshold_seconds":300,"time_remaining":{{"secs":299,"nanos":5}},)"
                                                          R"("severity":{}}})", kSid, name))),
                      [](const Event& e) { return std::get<payload::WarningIssued>(e.payload).severity; });
      });
}

// The event decoder refuses a repeated key at any depth: in the envelope, in the payload, on the
// tag itself and even on keys it otherwise ignores. Only the contents of an audit entry's details
// are exempt.
TEST(EventDecoding, DuplicateKeysAreRefusedExceptInAuditDetails) {
  using namespace payload;
  std::vector<DecodeCase<Event>> cases = {
      {"in the payload",
       event(fmt::format(R"({{"type":"session_started","session_id":"{}","entry_id":"a","label":"A","label":"B"}})", kSid)),
       "payload.label: duplicate key"},
      {"in the envelope", R"({"api_version":1,"api_version":1,"timestamp":"2026-12-13T09:00:00Z","payload":{"type":"shutdown"}})",
       "api_version: duplicate key"},
      {"deep in a snapshot",
       event(R"({"type":"state_changed","api_version":1,"policy_loaded":true,"entry_count":1,)"
             R"("entries":[{"entry_id":"a","entry_id":"b","label":"A","kind_tag":"vm","enabled":true,"reasons":[]}]})"),
       "payload.entries[0].entry_id: duplicate key"},
      {"the type tag itself", event(R"({"type":"shutdown","type":"shutdown"})"), "payload.type: duplicate key"},
      {"even an ignored key", event(R"({"type":"shutdown","x":1,"x":2})"), "payload.x: duplicate key"},
      {"inside audit details the last one counts",
       event(R"({"type":"audit_entry","event_type":"e","details":{"k":1,"k":2,"n":{"m":1,"m":3}}})"), "",
       [](const Event& e) {
         // Inside details the last duplicate wins at every depth: "k" given 1 then 2 reads 2, and
         // the nested "m" given 1 then 3 reads 3. The "details" key itself and a details object on
         // any other event type are still checked for duplicates.
         const auto& d = std::get<AuditEntry>(e.payload).details;
         EXPECT_EQ(d.at("k"), 2);
         EXPECT_EQ(d.at("n").at("m"), 3);
       }},
      {"the details key itself", event(R"({"type":"audit_entry","event_type":"e","details":1,"details":2})"),
       "payload.details: duplicate key"},
      {"details of another event are not special",
       event(R"({"type":"shutdown","details":{"k":1,"k":2}})"), "payload.details.k: duplicate key"},
  };
  run_cases(cases, decode_line);
}

TEST(EventDecoding, HostileNestingIsRefusedWithoutCrashing) {
  // The payload is an array 100000 levels deep. The decoder must return an error naming its
  // nesting limit instead of recursing through every level.
  std::string deep = event(std::string(100000, '[') + std::string(100000, ']'));
  auto r = decode_event_line(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().what(), ::testing::HasSubstr("nesting deeper than"));

  std::string reasons = R"({"code":"disabled"})";
  // Wraps a disabled reason in 200 group_restricted layers, which puts it two hundred objects
  // below the entry's reasons array. Only refusal is asserted, not which message produces it.
  for (int i = 0; i < 200; ++i) reasons = R"({"code":"group_restricted","group":"g","label":"G","reason":)" + reasons + "}";
  EXPECT_FALSE(decode_event_line(event(R"({"type":"state_changed","api_version":1,"policy_loaded":true,"entry_count":1,)"
                                       R"("entries":[{"entry_id":"a","label":"A","kind_tag":"vm","enabled":true,"reasons":[)" +
                                       reasons + "]}]}"))
                   .has_value());
}

TEST(EventDebugForm, ShowsVariantAndFields) {
  auto e = decode_event_line(event(
      fmt::format(R"({{"type":"session_ended","session_id":"{}","entry_id":"a","reason":{{"type":"launch_failed","error":"boom"}},)"
                  R"("duration":{{"secs":3,"nanos":0}}}})", kSid)));
  ASSERT_TRUE(e.has_value());
  // The debug form lists fields in declaration order. Ids appear as SessionId(...) and
  // EntryId("..."), the nested reason appears in full, and a duration of 3 seconds with 0 nanos
  // prints as "3s".
  EXPECT_EQ(debug(e->payload),
            fmt::format(R"(SessionEnded {{ session_id: SessionId({}), entry_id: EntryId("a"), reason: LaunchFailed {{ error: "boom" }}, duration: 3s }})",
                        kSid));
  auto s = decode_event_line(event(R"({"type":"state_changed","api_version":1,"policy_loaded":true,"entry_count":0})"));
  ASSERT_TRUE(s.has_value());
  // With only the required snapshot keys given, the debug form still shows every field, printing
  // the absent session as None and the absent lists as [].
  EXPECT_EQ(debug(s->payload),
            "StateChanged(ServiceStateSnapshot { api_version: 1, policy_loaded: true, current_session: None, "
            "entry_count: 0, entries: [], internet_status: [] })");
}

}  // namespace
}  // namespace quillarn::protocol
