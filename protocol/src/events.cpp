/*
 * Decodes one event line from the service into an Event. parse_line builds the JSON DOM and lists
 * duplicate keys, and read(Event) walks that DOM through ObjectReader, reading the payload and
 * each session end reason as an object tagged by its "type" key. The TagReader tables map each tag
 * to one variant alternative, whose remaining keys are read by the matching read_fields overload.
 * Severity names go through one table in both directions, for reading and for to_json_name and
 * debug_name. Duplicate keys are judged only after the whole event has been read, because whether
 * they are allowed depends on the payload type.
 */
#include "quillarn/protocol/events.hpp"

#include "quillarn/protocol/decode.hpp"
#include "records.hpp"
#include "tables.hpp"
#include "quillarn/util/utf8.hpp"

namespace quillarn::protocol {
namespace detail {
namespace {

// Each row holds an enumerator, its wire name and its debug name. The static_assert checks that
// every enumerator has exactly one row.
constexpr EnumName<WarningSeverity> kSeverities[] = {
    {WarningSeverity::Info, "info", "Info"},
    {WarningSeverity::Warn, "warn", "Warn"},
    {WarningSeverity::Critical, "critical", "Critical"},
};
static_assert(one_row_per_enumerator(kSeverities));

}  // namespace

// The fields of each end reason and each payload beside their "type".
bool read_fields(const ObjectReader& o, end_reason::ProcessExited& v) { return o.optional("exit_code", v.exit_code); }
bool read_fields(const ObjectReader& o, end_reason::LaunchFailed& v) { return o.required("error", v.error); }

// A snapshot's keys sit flat beside "type" in the payload object, so read_snapshot reads them from
// this same reader rather than from a nested key.
bool read_fields(const ObjectReader& o, payload::StateChanged& v) { return read_snapshot(o, v.snapshot); }
// The reads are joined with &&, so the first missing or mistyped key reports and stops the rest.
// Only deadline and confirm_on_close are read with something other than required.
bool read_fields(const ObjectReader& o, payload::SessionStarted& v) {
  return o.required("session_id", v.session_id) && o.required("entry_id", v.entry_id) &&
         o.required("label", v.label) && o.optional("deadline", v.deadline) &&
         o.defaulted("confirm_on_close", v.confirm_on_close);
}
bool read_fields(const ObjectReader& o, payload::WarningIssued& v) {
  return o.required("session_id", v.session_id) && o.required("threshold_seconds", v.threshold_seconds) &&
         o.required("time_remaining", v.time_remaining) && o.required("severity", v.severity) &&
         o.optional("message", v.message);
}
bool read_fields(const ObjectReader& o, payload::SessionExpiring& v) { return o.required("session_id", v.session_id); }
// "reason" is itself a tagged object, read through read(SessionEndReason) below.
bool read_fields(const ObjectReader& o, payload::SessionEnded& v) {
  return o.required("session_id", v.session_id) && o.required("entry_id", v.entry_id) &&
         o.required("reason", v.reason) && o.required("duration", v.duration);
}
bool read_fields(const ObjectReader& o, payload::PolicyReloaded& v) { return o.required("entry_count", v.entry_count); }
bool read_fields(const ObjectReader& o, payload::EntryAvailabilityChanged& v) {
  return o.required("entry_id", v.entry_id) && o.required("enabled", v.enabled);
}
bool read_fields(const ObjectReader& o, payload::VolumeChanged& v) {
  return o.required("percent", v.percent) && o.required("muted", v.muted);
}
bool read_fields(const ObjectReader& o, payload::BrightnessChanged& v) {
  return o.required("percent", v.percent) && o.required("auto_enabled", v.auto_enabled);
}
bool read_fields(const ObjectReader& o, payload::HudScaleChanged& v) { return o.required("factor", v.factor); }
bool read_fields(const ObjectReader& o, payload::InternetStatusChanged& v) {
  return o.required("target", v.target) && o.required("available", v.available);
}
bool read_fields(const ObjectReader& o, payload::DisplayModeChanged& v) { return o.required("state", v.state); }
// find returns the stored value even when it is JSON null, so a null is kept as is and only an
// absent key fails. Details are read before event_type, so when both are wrong the details error
// is the one reported.
bool read_fields(const ObjectReader& o, payload::AuditEntry& v) {
  // "details" may be null, but it must be there.
  const Json* details = o.find("details");
  if (details == nullptr) return o.path().field("details").report("missing required key");
  v.details = *details;
  return o.required("event_type", v.event_type);
}

namespace {

// Each tag names one alternative, and the static_assert checks that every alternative has exactly
// one row. Reasons without fields, such as expired, carry only their "type".
constexpr TagReader<SessionEndReason> kEndReasonReaders[] = {
    tagged<end_reason::Expired, SessionEndReason>("expired"),
    tagged<end_reason::UserStop, SessionEndReason>("user_stop"),
    tagged<end_reason::AdminStop, SessionEndReason>("admin_stop"),
    tagged<end_reason::ProcessExited, SessionEndReason>("process_exited"),
    tagged<end_reason::PolicyStop, SessionEndReason>("policy_stop"),
    tagged<end_reason::ServiceShutdown, SessionEndReason>("service_shutdown"),
    tagged<end_reason::LaunchFailed, SessionEndReason>("launch_failed"),
};
static_assert(one_row_per_alternative(kEndReasonReaders));

// The payload tags, one per EventPayload alternative, with the same one-row check as the end
// reasons.
constexpr TagReader<EventPayload> kPayloadReaders[] = {
    tagged<payload::StateChanged, EventPayload>("state_changed"),
    tagged<payload::SessionStarted, EventPayload>("session_started"),
    tagged<payload::WarningIssued, EventPayload>("warning_issued"),
    tagged<payload::SessionExpiring, EventPayload>("session_expiring"),
    tagged<payload::SessionEnded, EventPayload>("session_ended"),
    tagged<payload::PolicyReloaded, EventPayload>("policy_reloaded"),
    tagged<payload::EntryAvailabilityChanged, EventPayload>("entry_availability_changed"),
    tagged<payload::VolumeChanged, EventPayload>("volume_changed"),
    tagged<payload::BrightnessChanged, EventPayload>("brightness_changed"),
    tagged<payload::HudScaleChanged, EventPayload>("hud_scale_changed"),
    tagged<payload::InternetStatusChanged, EventPayload>("internet_status_changed"),
    tagged<payload::DisplayModeChanged, EventPayload>("display_mode_changed"),
    tagged<payload::SystemSuspending, EventPayload>("system_suspending"),
    tagged<payload::SystemResumed, EventPayload>("system_resumed"),
    tagged<payload::Shutdown, EventPayload>("shutdown"),
    tagged<payload::AuditEntry, EventPayload>("audit_entry"),
};
static_assert(one_row_per_alternative(kPayloadReaders));

}  // namespace

bool read(const Json& j, WarningSeverity& out, Path p) { return read_enum(j, out, p, kSeverities); }

// The value must be an object whose "type" matches a row. The remaining keys go to that
// alternative's read_fields.
bool read(const Json& j, SessionEndReason& out, Path p) {
  ObjectReader o(j, p);
  return o && read_tagged(o, "type", kEndReasonReaders, out);
}

bool read(const Json& j, EventPayload& out, Path p) {
  ObjectReader o(j, p);
  return o && read_tagged(o, "type", kPayloadReaders, out);
}

// A failure anywhere inside the payload reports with its full path, such as payload.session_id,
// since each nested read gets a child path.
bool read(const Json& j, Event& out, Path p) {
  ObjectReader o(j, p);
  return o && o.required("api_version", out.api_version) && o.required("timestamp", out.timestamp) &&
         o.required("payload", out.payload);
}

}  // namespace detail

std::string_view to_json_name(WarningSeverity v) { return detail::row_of(v, detail::kSeverities).json; }
std::string_view debug_name(WarningSeverity v) { return detail::row_of(v, detail::kSeverities).debug; }

// A line that fails to read reports that error even if it also has duplicate keys. A duplicate
// inside an audit payload's details survives with its last value, so {"a":1,"a":2} there reads as
// {"a":2}.
Result<Event> decode_event_line(std::string_view line) {
  auto parsed = detail::parse_line(line);
  if (!parsed) return util::Unexpected{std::move(parsed).error()};
  detail::Path::Root root;
  Event event;
  if (!detail::read(parsed->value, event, root.path())) return util::Unexpected{root.error()};
  // Keys given twice are refused, except in an audit record's free-form details.
  bool is_audit = std::holds_alternative<payload::AuditEntry>(event.payload);
  for (const auto& dup : parsed->duplicates) {
    // is_inside needs a path longer than the prefix. A duplicated "details" key itself, with the
    // path payload.details, is therefore still refused.
    if (!(is_audit && dup.is_inside({"payload", "details"}))) return util::Unexpected{Error(dup.render())};
  }
  return event;
}

}  // namespace quillarn::protocol
