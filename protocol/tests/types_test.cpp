/*
 * Tests decoding of the shared protocol types straight from JSON text. decode_text parses the text
 * into a generic JSON value and then calls decode<T>, and the table runner checks each case's
 * result or error fragment. Small builders (entry, snapshot, kSession) make valid base objects
 * with splice points, so each case changes only one thing. Paths in the error text are relative to
 * the decoded type, written with dots and [index]. The tables cover snapshots, entries, every
 * reason code, media info, durations, timestamps and UUIDs, and further tests check enumeration
 * spellings and debug output.
 */
#include "quillarn/protocol/types.hpp"

#include <fmt/format.h>

#include "decode_table.hpp"

namespace quillarn::protocol {
namespace {

using testing::DecodeCase;
using testing::decode_text;
using testing::expect_spellings;
using testing::picked;
using testing::run_cases;

// Builds one entry object with every required key. `reasons` replaces the reasons array, and
// `extra` is spliced in just before the closing brace, so it must start with a comma. When `extra`
// repeats a key already present, as the kind_tag and enabled cases do, the later value is the one
// decoded, because decode_text goes through plain parsing where the later duplicate wins.
std::string entry(std::string_view id, std::string_view extra = "", std::string_view reasons = "[]") {
  return fmt::format(R"({{"entry_id":"{}","label":"Tux Paint","kind_tag":"process","enabled":true,"reasons":{}{}}})",
                     id, reasons, extra);
}

// Builds a snapshot with the three required scalars, and `extra` must start with a comma.
// entry_count is fixed at 3 whatever entries are spliced in, and the two-entry case still decodes,
// so the count is not checked against the list length.
std::string snapshot(std::string_view extra) {
  return fmt::format(R"({{"api_version":1,"policy_loaded":true,"entry_count":3{}}})", extra);
}

// A complete session object except for its closing brace, so callers can append keys and then
// close it. The deadline uses a +00:00 offset, which must compare equal to the same time written
// with Z.
constexpr const char* kSession =
    R"({"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","entry_id":"tuxpaint","label":"Tux Paint",)"
    R"("state":"running","started_at":"2026-12-13T09:00:00Z","deadline":"2026-12-13T09:30:00+00:00",)"
    R"("warnings_issued":[300])";

TEST(SnapshotDecoding, PresenceRulesAndNesting) {
  // These cases separate absent from null. An absent list defaults to empty, but a null list is
  // refused. A null current_session means no session, while a null confirm_on_close is refused.
  std::vector<DecodeCase<ServiceStateSnapshot>> cases = {
      {"missing lists default to empty", snapshot(""), "",
       [](const ServiceStateSnapshot& s) {
         // The defaults hold even though api_version, policy_loaded and entry_count are the only
         // keys given.
         EXPECT_EQ(s.api_version, 1u);
         EXPECT_TRUE(s.policy_loaded);
         EXPECT_EQ(s.entry_count, 3u);
         EXPECT_TRUE(s.entries.empty());
         EXPECT_TRUE(s.internet_status.empty());
         EXPECT_FALSE(s.current_session);
       }},
      {"null entries are refused", snapshot(R"(,"entries":null)"), "entries: expected an array, got null"},
      {"null session means none", snapshot(R"(,"current_session":null)"), "",
       [](const ServiceStateSnapshot& s) { EXPECT_FALSE(s.current_session); }},
      {"session defaults confirm_on_close", snapshot(fmt::format(R"(,"current_session":{}}})", kSession)), "",
       [](const ServiceStateSnapshot& s) {
         // In the format string "{}}}" emits the session text followed by one literal brace, which
         // closes the session object that kSession leaves open.
         ASSERT_TRUE(s.current_session);
         EXPECT_TRUE(s.current_session->confirm_on_close);
         EXPECT_EQ(s.current_session->state, SessionState::Running);
         EXPECT_EQ(s.current_session->deadline, Timestamp::parse_rfc3339("2026-12-13T09:30:00Z"));
         // warnings_issued must decode to a vector of unsigned 64-bit values, here the single
         // value 300.
         EXPECT_EQ(s.current_session->warnings_issued, std::vector<std::uint64_t>{300});
       }},
      {"null confirm_on_close is refused",
       snapshot(fmt::format(R"(,"current_session":{},"confirm_on_close":null}})", kSession)),
       "current_session.confirm_on_close: expected a boolean, got null"},
      {"session id must be a UUID",
       snapshot(R"(,"current_session":{"session_id":"abc","entry_id":"a","label":"A","state":"running",)"
                R"("started_at":"2026-12-13T09:00:00Z","warnings_issued":[]})"),
       R"(current_session.session_id: expected a UUID, got "abc")"},
      {"missing required key", R"({"api_version":1,"entry_count":0})", "policy_loaded: missing required key"},
      {"entries keep their order and unknown keys are ignored",
       snapshot(fmt::format(R"(,"entries":[{},{}],"future_key":{{"x":1}})", entry("b", R"(,"new":true)"), entry("a"))),
       "",
       [](const ServiceStateSnapshot& s) {
         // Entries are built "b" then "a" and must stay in that order. The unknown "new" key
         // inside an entry and "future_key" in the snapshot are both skipped without error.
         ASSERT_EQ(s.entries.size(), 2u);
         EXPECT_EQ(s.entries[0].entry_id, EntryId("b"));
         EXPECT_EQ(s.entries[1].entry_id, EntryId("a"));
       }},
      {"entry without reasons is refused", snapshot(R"(,"entries":[{"entry_id":"a","label":"A","kind_tag":"vm","enabled":true}])"),
       "entries[0].reasons: missing required key"},
      {"unknown kind makes the whole snapshot undecodable",
       snapshot(fmt::format(R"(,"entries":[{},{}])", entry("a"), entry("b", R"(,"kind_tag":"robot")"))),
       R"(entries[1].kind_tag: unknown value "robot")"},
      {"unknown reason code is named by its path",
       snapshot(fmt::format(R"(,"entries":[{},{},{}])", entry("a"), entry("b"), entry("c", "", R"([{"code":"x"}])"))),
       R"(entries[2].reasons[0].code: unknown value "x")"},
      {"internet status", snapshot(R"(,"internet_status":[{"target":"example.org","available":false}])"), "",
       [](const ServiceStateSnapshot& s) {
         // One internet-status item with available false must give a one-element list with its
         // target kept as written.
         ASSERT_EQ(s.internet_status.size(), 1u);
         EXPECT_EQ(s.internet_status[0].target, "example.org");
       }},
      {"api_version beyond 32 bits", R"({"api_version":4294967296,"policy_loaded":true,"entry_count":0})",
       "api_version: expected an unsigned 32-bit integer, got number 4294967296"},
      {"entry_count is unsigned", R"({"api_version":1,"policy_loaded":true,"entry_count":-1})",
       "entry_count: expected an unsigned 64-bit integer, got number -1"},
      {"not an object", "[1]", "expected an object, got array"},
  };
  // Passes the template instantiation itself as the decode callable, so each case decodes a
  // snapshot at the top level with no path prefix.
  run_cases(cases, decode_text<ServiceStateSnapshot>);
}

TEST(EntryDecoding, OptionalFieldsAndTokens) {
  // Covers the optional members of an entry. Absent and null both mean empty, but a wrong JSON
  // type is refused. An empty entry id is accepted like any other string.
  std::vector<DecodeCase<EntryView>> cases = {
      {"all optionals", entry("a", R"(,"icon_ref":"~/icons/a.png","group":"games","tokens":{"balance":{"secs":60,"nanos":0},)"
                                   R"("minimum":{"secs":10,"nanos":0},"unlocked":true,"carry_over":false},)"
                                   R"("max_run_if_started_now":{"secs":1800,"nanos":0})"),
       "",
       [](const EntryView& e) {
         // icon_ref keeps its text as given, including the leading tilde, with no path expansion.
         EXPECT_EQ(e.icon_ref, "~/icons/a.png");
         EXPECT_EQ(e.group, GroupId("games"));
         ASSERT_TRUE(e.tokens);
         EXPECT_EQ(e.tokens->balance, Duration::from_secs(60));
         // max_balance was not given inside tokens, so it stays empty while the four given token
         // keys decode.
         EXPECT_FALSE(e.tokens->max_balance);
         EXPECT_EQ(e.max_run_if_started_now, Duration::from_secs(1800));
       }},
      {"null optionals", entry("a", R"(,"icon_ref":null,"group":null,"tokens":null)"), "",
       [](const EntryView& e) {
         // Explicit null for icon_ref, group and tokens gives empty optionals, just as leaving the
         // keys out would.
         EXPECT_FALSE(e.icon_ref);
         EXPECT_FALSE(e.group);
         EXPECT_FALSE(e.tokens);
       }},
      {"group must be a string", entry("a", R"(,"group":7)"), "group: expected a string, got number 7"},
      {"tokens need carry_over", entry("a", R"(,"tokens":{"balance":{"secs":1,"nanos":0},"minimum":{"secs":1,"nanos":0},"unlocked":true})"),
       "tokens.carry_over: missing required key"},
      {"enabled must be a boolean", entry("a", R"(,"enabled":"yes")"), R"(enabled: expected a boolean, got string "yes")"},
      {"empty entry id is an identifier like any other", entry(""), "",
       [](const EntryView& e) { EXPECT_EQ(e.entry_id, EntryId("")); }},
  };
  run_cases(cases, decode_text<EntryView>);
}

TEST(ReasonDecoding, EveryVariantAndTheNestedGroupRestriction) {
  using namespace reason;
  // One case per reason code. The "quota" case puts "code" last, so the tag need not come first.
  // Error paths name the missing key relative to the reason, for example "used" or "until".
  std::vector<DecodeCase<ReasonCode>> cases = {
      {"outside window", R"({"code":"outside_time_window","next_window_start":"2026-12-14T08:00:00+01:00"})", "",
       [](const ReasonCode& r) {
         ASSERT_TRUE(r.is<OutsideTimeWindow>());
         // An 08:00 next-window time at +01:00 must compare equal to 07:00 in UTC, so timestamps
         // are compared as instants, not by their written offset.
         EXPECT_EQ(r.get_if<OutsideTimeWindow>()->next_window_start, Timestamp::parse_rfc3339("2026-12-14T07:00:00Z"));
       }},
      {"outside window without start", R"({"code":"outside_time_window"})", "",
       [](const ReasonCode& r) { EXPECT_FALSE(r.get_if<OutsideTimeWindow>()->next_window_start); }},
      {"quota", R"({"used":{"secs":5400,"nanos":0},"quota":{"secs":5400,"nanos":0},"code":"quota_exhausted"})", "",
       [](const ReasonCode& r) { EXPECT_EQ(r.get_if<QuotaExhausted>()->quota, Duration::from_secs(5400)); }},
      {"quota needs used", R"({"code":"quota_exhausted","quota":{"secs":1,"nanos":0}})", "used: missing required key"},
      {"cooldown", R"({"code":"cooldown_active","available_at":"2026-12-13T10:00:00Z"})", "",
       [](const ReasonCode& r) { EXPECT_TRUE(r.is<CooldownActive>()); }},
      {"session active", R"({"code":"session_active","entry_id":"minetest"})", "",
       [](const ReasonCode& r) {
         // The reason names only the entry, so the optional remaining time must come out empty.
         EXPECT_EQ(r.get_if<SessionActive>()->entry_id, EntryId("minetest"));
         EXPECT_FALSE(r.get_if<SessionActive>()->remaining);
       }},
      {"unsupported kind", R"({"code":"unsupported_kind","kind":"steam"})", "",
       [](const ReasonCode& r) { EXPECT_EQ(r.get_if<UnsupportedKind>()->kind, EntryKindTag::Steam); }},
      {"not ready", R"({"code":"not_ready","kind":"flatpak"})", "",
       [](const ReasonCode& r) { EXPECT_EQ(r.get_if<NotReady>()->kind, EntryKindTag::Flatpak); }},
      {"disabled without text", R"({"code":"disabled"})", "",
       [](const ReasonCode& r) { EXPECT_FALSE(r.get_if<Disabled>()->reason); }},
      {"internet", R"({"code":"internet_unavailable","check":"dns"})", "",
       [](const ReasonCode& r) { EXPECT_EQ(r.get_if<InternetUnavailable>()->check, "dns"); }},
      {"manually disabled needs its date", R"({"code":"manually_disabled"})", "until: missing required key"},
      {"manually disabled", R"({"code":"manually_disabled","until":"2026-12-24"})", "",
       [](const ReasonCode& r) { EXPECT_EQ(util::to_string(r.get_if<ManuallyDisabled>()->until), "2026-12-24"); }},
      {"bad date", R"({"code":"manually_disabled","until":"2026-02-30"})", R"(until: expected a YYYY-MM-DD date, got "2026-02-30")"},
      {"tokens", R"({"code":"tokens_insufficient","balance":{"secs":1,"nanos":0},"required":{"secs":600,"nanos":0}})", "",
       [](const ReasonCode& r) { EXPECT_EQ(r.get_if<TokensInsufficient>()->required, Duration::from_secs(600)); }},
      {"group wrapping a missing gamepad",
       R"({"code":"group_restricted","group":"games","label":"Games","reason":{"code":"required_input_unavailable","devices":["gamepad"]}})",
       "",
       [](const ReasonCode& r) {
         // A group restriction holds its inner reason through a pointer-like member, reached with
         // "->" and not copied into the outer value.
         const auto* g = r.get_if<GroupRestricted>();
         ASSERT_NE(g, nullptr);
         EXPECT_EQ(g->group, GroupId("games"));
         EXPECT_EQ(g->label, "Games");
         const auto* inner = g->reason->get_if<RequiredInputUnavailable>();
         ASSERT_NE(inner, nullptr);
         // The inner reason's devices list must decode "gamepad" to InputDeviceType::Gamepad,
         // keeping the list as a one-element vector.
         EXPECT_EQ(inner->devices, std::vector<InputDeviceType>{InputDeviceType::Gamepad});
       }},
      {"error deep inside nested groups",
       R"({"code":"group_restricted","group":"g","label":"G","reason":{"code":"group_restricted","group":"h","label":"H","reason":{"code":"required_input_unavailable","devices":["joystick"]}}})",
       R"(reason.reason.devices[0]: unknown value "joystick")"},
      {"group without its reason", R"({"code":"group_restricted","group":"g","label":"G"})", "reason: missing required key"},
      {"missing code", R"({"kind":"vm"})", "code: missing required key"},
      {"code not a string", R"({"code":3})", "code: expected a string, got number 3"},
  };
  run_cases(cases, decode_text<ReasonCode>);
}

TEST(EnumerationSpellings, NamesDecodeBackAndUnknownNamesListTheKnownOnes) {
  // Each call lists the enumerators in declaration order and gives the path at which the value
  // sits when decoded by its lambda. The unknown-name message must name that path and list every
  // JSON spelling in the same order.
  expect_spellings<EntryKindTag>(
      {{EntryKindTag::Process, "process", "Process"},
       {EntryKindTag::Snap, "snap", "Snap"},
       {EntryKindTag::Steam, "steam", "Steam"},
       {EntryKindTag::Flatpak, "flatpak", "Flatpak"},
       {EntryKindTag::Vm, "vm", "Vm"},
       {EntryKindTag::Media, "media", "Media"},
       {EntryKindTag::Custom, "custom", "Custom"}},
      "kind", [](const std::string& name) {
        // Splices the quoted name after "kind": in a not_ready reason and picks the kind out. A
        // decoding error passes through picked unchanged.
        return picked(decode_text<ReasonCode>(R"({"code":"not_ready","kind":)" + name + "}"),
                      [](const ReasonCode& r) { return r.get_if<reason::NotReady>()->kind; });
      });
  expect_spellings<InputDeviceType>(
      {{InputDeviceType::Mouse, "mouse", "Mouse"},
       {InputDeviceType::Touch, "touch", "Touch"},
       {InputDeviceType::Keyboard, "keyboard", "Keyboard"},
       {InputDeviceType::Gamepad, "gamepad", "Gamepad"}},
      "devices[0]", [](const std::string& name) {
        // Puts the name as the only element of a devices list, so the path in the expected error
        // is "devices[0]".
        return picked(decode_text<ReasonCode>(R"({"code":"required_input_unavailable","devices":[)" + name + "]}"),
                      [](const ReasonCode& r) { return r.get_if<reason::RequiredInputUnavailable>()->devices.at(0); });
      });
  expect_spellings<SessionState>(
      {{SessionState::Launching, "launching", "Launching"},
       {SessionState::Running, "running", "Running"},
       {SessionState::Warned, "warned", "Warned"},
       {SessionState::Expiring, "expiring", "Expiring"},
       {SessionState::Ended, "ended", "Ended"}},
      "state", [](const std::string& name) {
        // kSession already has a "state" key, so splicing the name in as text would add a second
        // one. Assigning into the parsed object replaces the existing value, and
        // decode<SessionInfo> then reads it from that object.
        auto json = nlohmann::json::parse(std::string(kSession) + "}");
        json["state"] = nlohmann::json::parse(name);
        return picked(decode<SessionInfo>(json), [](const SessionInfo& s) { return s.state; });
      });
  expect_spellings<DisplayMode>(
      {{DisplayMode::SingleInternal, "single_internal", "SingleInternal"},
       {DisplayMode::Mirror, "mirror", "Mirror"},
       {DisplayMode::ExternalOnly, "external_only", "ExternalOnly"}},
      "mode", [](const std::string& name) {
        // The mode is the only key given, so a display state decodes from "mode" alone.
        return picked(decode_text<DisplayState>(R"({"mode":)" + name + "}"), [](const DisplayState& d) { return d.mode; });
      });
}

TEST(MediaDecoding, IntegerRangesAndDefaults) {
  // Shared by every volume case, so only "percent" changes between them. The lambda captures it by
  // reference, which holds because both live in this test body.
  const std::string restrictions = R"("restrictions":{"max_volume":80,"allow_mute":true,"allow_change":true})";
  auto volume = [&](std::string_view percent) {
    return fmt::format(R"({{"percent":{},"muted":false,"available":true,{}}})", percent, restrictions);
  };
  // percent is an unsigned 8-bit integer: 255 fits and 256 does not. Any JSON number written with
  // a fraction or exponent is refused, even 50.0, and so is a number inside a string. The "no
  // whole floats" case checks only the prefix of the message.
  std::vector<DecodeCase<VolumeInfo>> volume_cases = {
      {"255 fits", volume("255"), "", [](const VolumeInfo& v) { EXPECT_EQ(v.percent, 255); }},
      {"256 does not", volume("256"), "percent: expected an unsigned 8-bit integer, got number 256"},
      {"no fractions", volume("50.5"), "percent: expected an unsigned 8-bit integer, got number 50.5"},
      {"no whole floats either", volume("50.0"), "percent: expected an unsigned 8-bit integer"},
      {"no negatives", volume("-1"), "percent: expected an unsigned 8-bit integer, got number -1"},
      {"no numbers in strings", volume(R"("50")"), R"(percent: expected an unsigned 8-bit integer, got string "50")"},
      {"restrictions are required", R"({"percent":5,"muted":false,"available":true})", "restrictions: missing required key"},
  };
  run_cases(volume_cases, decode_text<VolumeInfo>);

  std::vector<DecodeCase<BrightnessInfo>> brightness_cases = {
      {"auto flags default to false", R"({"percent":70,"available":true,"restrictions":{"allow_change":true}})", "",
       [](const BrightnessInfo& b) {
         // The auto flags and max_brightness are left out and must come out false or empty.
         EXPECT_FALSE(b.auto_available);
         EXPECT_FALSE(b.auto_enabled);
         EXPECT_FALSE(b.restrictions.max_brightness);
       }},
      {"auto flags may not be null",
       R"({"percent":70,"available":true,"restrictions":{"allow_change":true},"auto_enabled":null})",
       "auto_enabled: expected a boolean, got null"},
  };
  run_cases(brightness_cases, decode_text<BrightnessInfo>);
}

TEST(TimeValueDecoding, DurationsTimestampsAndUuids) {
  auto reason_with_used = [](std::string_view used) {
    // Builds a quota_exhausted reason with a fixed zero quota, so only the "used" duration varies.
    return fmt::format(R"({{"code":"quota_exhausted","used":{},"quota":{{"secs":0,"nanos":0}}}})", used);
  };
  // Durations are strict objects. Both secs and nanos are required, any other key is refused, and
  // nanos is an unsigned 32-bit integer. Extra nanos carry into seconds: secs 1 with nanos
  // 1500000000 gives 2 seconds and 500000000 nanos. With secs at the largest 64-bit value, that
  // carry overflows and is refused.
  std::vector<DecodeCase<ReasonCode>> cases = {
      {"nanos carry", reason_with_used(R"({"secs":1,"nanos":1500000000})"), "",
       [](const ReasonCode& r) { EXPECT_EQ(r.get_if<reason::QuotaExhausted>()->used, Duration::from_parts(2, 500000000)); }},
      {"zero", reason_with_used(R"({"secs":0,"nanos":0})"), "",
       [](const ReasonCode& r) { EXPECT_TRUE(r.get_if<reason::QuotaExhausted>()->used.is_zero()); }},
      {"carry overflow", reason_with_used(R"({"secs":18446744073709551615,"nanos":1000000000})"), "used: duration overflows"},
      {"missing nanos", reason_with_used(R"({"secs":1})"), "used.nanos: missing required key"},
      {"extra key", reason_with_used(R"({"secs":1,"nanos":0,"millis":3})"), "used.millis: unknown key in a duration"},
      {"nanos beyond 32 bits", reason_with_used(R"({"secs":1,"nanos":4294967296})"), "used.nanos: expected an unsigned 32-bit integer"},
      {"timestamp without offset", R"({"code":"cooldown_active","available_at":"2026-12-13T10:00:00"})",
       R"(available_at: expected an RFC 3339 timestamp, got "2026-12-13T10:00:00")"},
  };
  // The last case shows a timestamp without a zone offset is refused, even though its date and
  // time parts are well formed.
  run_cases(cases, decode_text<ReasonCode>);

  auto session = [](std::string_view id) {
    // Builds a session with the given id text and a started_at written at +02:00, so the same
    // value also tests offset handling.
    return fmt::format(R"({{"session_id":"{}","entry_id":"a","label":"A","state":"warned",)"
                       R"("started_at":"2026-12-13T11:00:00+02:00","warnings_issued":[]}})", id);
  };
  // Uppercase hyphenated text and the urn:uuid form without hyphens must give the same id, which
  // then prints in lowercase hyphenated form.
  auto a = decode_text<SessionInfo>(session("67E55044-10B1-426F-9247-BB680E5FE0C8"));
  auto b = decode_text<SessionInfo>(session("urn:uuid:67e5504410b1426f9247bb680e5fe0c8"));
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->session_id, b->session_id);
  EXPECT_EQ(a->session_id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  // 11:00 at +02:00 must equal 09:00 in UTC.
  EXPECT_EQ(a->started_at, Timestamp::parse_rfc3339("2026-12-13T09:00:00Z"));
  // Thirty-one hex digits, one short of a UUID, must be refused.
  EXPECT_FALSE(decode_text<SessionInfo>(session("67e5504410b1426f9247bb680e5fe0c")).has_value());
}

TEST(DebugForms, NameVariantsAndFieldsInOrder) {
  auto reason = decode_text<ReasonCode>(
      R"({"code":"group_restricted","group":"games","label":"Games","reason":{"code":"quota_exhausted","used":{"secs":5400,"nanos":0},"quota":{"secs":5400,"nanos":500000000}}})");
  ASSERT_TRUE(reason.has_value());
  // Nanoseconds print as a fraction of seconds: 5400 seconds with 500000000 nanos shows as
  // "5400.5s", and a whole number shows with no fraction. The nested reason prints in full inside
  // the outer one.
  EXPECT_EQ(debug(*reason),
            R"(GroupRestricted { group: GroupId("games"), label: "Games", reason: QuotaExhausted { used: 5400s, quota: 5400.5s } })");

  // The id's JSON text holds an escaped quote, so the decoded id contains a quote character, which
  // the debug form escapes again as \".
  auto e = decode_text<EntryView>(entry(R"(tux\"paint)", R"(,"icon_ref":"tuxpaint")", R"([{"code":"disabled"}])"));
  ASSERT_TRUE(e.has_value());
  // Every field appears in declaration order, absent optionals print as None, and the kind tag
  // prints by its debug name.
  EXPECT_EQ(debug(*e),
            R"(EntryView { entry_id: EntryId("tux\"paint"), label: "Tux Paint", icon_ref: Some("tuxpaint"), kind_tag: Process, )"
            R"(enabled: true, group: None, reasons: [Disabled { reason: None }], tokens: None, max_run_if_started_now: None })");
}

}  // namespace
}  // namespace quillarn::protocol
