/*
 * Ties four enumerations to their spellings and reads the records that describe entries, sessions,
 * volume, brightness and display. Each record reader opens the value with ObjectReader and chains
 * its keys with &&, so the first failure, reported at that key's path, ends the read. A reason
 * code is read through kReasonReaders, which picks an alternative by its "code" tag. The
 * enumeration tables serve to_json_name and debug_name as well as decoding, and decode_value turns
 * any reader into a public decode result whose message is the first recorded error.
 */
#include "quillarn/protocol/types.hpp"

#include "quillarn/protocol/decode.hpp"
#include "records.hpp"
#include "tables.hpp"

namespace quillarn::protocol {
namespace detail {
namespace {

// Row i must hold the enumerator whose value is i, so a new enumerator needs its row at the same
// position. The static_assert below catches a misplaced or repeated row, but not a row missing
// from the end; only row_of's assert finds that, and only in builds that keep asserts.
constexpr EnumName<EntryKindTag> kEntryKinds[] = {
    {EntryKindTag::Process, "process", "Process"}, {EntryKindTag::Snap, "snap", "Snap"},
    {EntryKindTag::Steam, "steam", "Steam"},       {EntryKindTag::Flatpak, "flatpak", "Flatpak"},
    {EntryKindTag::Vm, "vm", "Vm"},                {EntryKindTag::Media, "media", "Media"},
    {EntryKindTag::Custom, "custom", "Custom"},
};
static_assert(one_row_per_enumerator(kEntryKinds));

constexpr EnumName<InputDeviceType> kInputDevices[] = {
    {InputDeviceType::Mouse, "mouse", "Mouse"},
    {InputDeviceType::Touch, "touch", "Touch"},
    {InputDeviceType::Keyboard, "keyboard", "Keyboard"},
    {InputDeviceType::Gamepad, "gamepad", "Gamepad"},
};
static_assert(one_row_per_enumerator(kInputDevices));

constexpr EnumName<SessionState> kSessionStates[] = {
    {SessionState::Launching, "launching", "Launching"}, {SessionState::Running, "running", "Running"},
    {SessionState::Warned, "warned", "Warned"},          {SessionState::Expiring, "expiring", "Expiring"},
    {SessionState::Ended, "ended", "Ended"},
};
static_assert(one_row_per_enumerator(kSessionStates));

constexpr EnumName<DisplayMode> kDisplayModes[] = {
    {DisplayMode::SingleInternal, "single_internal", "SingleInternal"},
    {DisplayMode::Mirror, "mirror", "Mirror"},
    {DisplayMode::ExternalOnly, "external_only", "ExternalOnly"},
};
static_assert(one_row_per_enumerator(kDisplayModes));

}  // namespace

// The fields of each reason beside its "code".
bool read_fields(const ObjectReader& o, reason::OutsideTimeWindow& r) {
  // Absent and null both leave next_window_start empty, so {"code":"outside_time_window"} alone
  // reads.
  return o.optional("next_window_start", r.next_window_start);
}
bool read_fields(const ObjectReader& o, reason::QuotaExhausted& r) {
  // Because of &&, a bad "used" is the error reported and "quota" is never looked at.
  return o.required("used", r.used) && o.required("quota", r.quota);
}
bool read_fields(const ObjectReader& o, reason::CooldownActive& r) { return o.required("available_at", r.available_at); }
bool read_fields(const ObjectReader& o, reason::SessionActive& r) {
  return o.required("entry_id", r.entry_id) && o.optional("remaining", r.remaining);
}
bool read_fields(const ObjectReader& o, reason::UnsupportedKind& r) { return o.required("kind", r.kind); }
bool read_fields(const ObjectReader& o, reason::NotReady& r) { return o.required("kind", r.kind); }
// Accepts {"code":"disabled"} with no reason at all, as the LaunchOutcome tests send it.
bool read_fields(const ObjectReader& o, reason::Disabled& r) { return o.optional("reason", r.reason); }
bool read_fields(const ObjectReader& o, reason::InternetUnavailable& r) { return o.optional("check", r.check); }
bool read_fields(const ObjectReader& o, reason::ManuallyDisabled& r) { return o.required("until", r.until); }
bool read_fields(const ObjectReader& o, reason::RequiredInputUnavailable& r) {
  return o.required("devices", r.devices);
}
bool read_fields(const ObjectReader& o, reason::TokensInsufficient& r) {
  return o.required("balance", r.balance) && o.required("required", r.required);
}

namespace {

// The nested reason has no empty form to fill in place, so it is read first.
bool read_group_restricted(const ObjectReader& o, ReasonCode::Variant& out) {
  // "reason" is read by read(ReasonCode), which calls read_tagged again, so each nested group
  // costs one level of recursion; input that came through parse_line is at most kMaxDepth deep.
  GroupId group;
  std::string label;
  ReasonCode inner;
  if (!o.required("group", group) || !o.required("label", label) || !o.required("reason", inner)) return false;
  // `out` is assigned only once all three keys have been read, so a failure leaves it as it was.
  out = reason::GroupRestricted{std::move(group), std::move(label), std::move(inner)};
  return true;
}

// read_tagged tries the rows in this order; because the tags are unique, the order never changes
// which row matches. The last row names its own reader, while the others fill an empty alternative
// through the read_fields overloads above, skipping them for alternatives without fields.
constexpr TagReader<ReasonCode::Variant> kReasonReaders[] = {
    tagged<reason::OutsideTimeWindow, ReasonCode::Variant>("outside_time_window"),
    tagged<reason::QuotaExhausted, ReasonCode::Variant>("quota_exhausted"),
    tagged<reason::CooldownActive, ReasonCode::Variant>("cooldown_active"),
    tagged<reason::SessionActive, ReasonCode::Variant>("session_active"),
    tagged<reason::UnsupportedKind, ReasonCode::Variant>("unsupported_kind"),
    tagged<reason::NotReady, ReasonCode::Variant>("not_ready"),
    tagged<reason::Disabled, ReasonCode::Variant>("disabled"),
    tagged<reason::InternetUnavailable, ReasonCode::Variant>("internet_unavailable"),
    tagged<reason::ManuallyDisabled, ReasonCode::Variant>("manually_disabled"),
    tagged<reason::RequiredInputUnavailable, ReasonCode::Variant>("required_input_unavailable"),
    tagged<reason::TokensInsufficient, ReasonCode::Variant>("tokens_insufficient"),
    tagged<reason::GroupRestricted>("group_restricted", read_group_restricted),
};
// Fails to compile if an alternative of ReasonCode::Variant lacks a row or has two, or if two rows
// share a tag.
static_assert(one_row_per_alternative(kReasonReaders));

}  // namespace

// On an unknown string the message lists every spelling, for example unknown value "x", expected
// one of "process", "snap", and so on.
bool read(const Json& j, EntryKindTag& out, Path p) { return read_enum(j, out, p, kEntryKinds); }
bool read(const Json& j, InputDeviceType& out, Path p) { return read_enum(j, out, p, kInputDevices); }
bool read(const Json& j, SessionState& out, Path p) { return read_enum(j, out, p, kSessionStates); }
bool read(const Json& j, DisplayMode& out, Path p) { return read_enum(j, out, p, kDisplayModes); }

bool read(const Json& j, TokenStatus& out, Path p) {
  // `o` is false when `j` held no object, and the && chain then stops before any key is read.
  ObjectReader o(j, p);
  return o && o.required("balance", out.balance) && o.required("minimum", out.minimum) &&
         o.required("unlocked", out.unlocked) && o.optional("max_balance", out.max_balance) &&
         o.required("carry_over", out.carry_over);
}

// The "code" key may stand anywhere in the object; the other keys belong to the chosen
// alternative, and any key no reader asks for is ignored.
bool read(const Json& j, ReasonCode& out, Path p) {
  ObjectReader o(j, p);
  return o && read_tagged(o, "code", kReasonReaders, out.value);
}

bool read(const Json& j, EntryView& out, Path p) {
  ObjectReader o(j, p);
  // An empty "reasons" array is valid but the key must be present; "tokens" is a nested
  // TokenStatus, with absent or null meaning none.
  return o && o.required("entry_id", out.entry_id) && o.required("label", out.label) &&
         o.optional("icon_ref", out.icon_ref) && o.required("kind_tag", out.kind_tag) &&
         o.required("enabled", out.enabled) && o.optional("group", out.group) && o.required("reasons", out.reasons) &&
         o.optional("tokens", out.tokens) && o.optional("max_run_if_started_now", out.max_run_if_started_now);
}

bool read(const Json& j, SessionInfo& out, Path p) {
  ObjectReader o(j, p);
  // "confirm_on_close" is defaulted: when absent it keeps whatever `out` held, which under
  // decode_value is the value-initialized default, and unlike the optional keys a null there is an
  // error.
  return o && o.required("session_id", out.session_id) && o.required("entry_id", out.entry_id) &&
         o.required("label", out.label) && o.required("state", out.state) && o.required("started_at", out.started_at) &&
         o.optional("deadline", out.deadline) && o.optional("time_remaining", out.time_remaining) &&
         o.required("warnings_issued", out.warnings_issued) && o.defaulted("confirm_on_close", out.confirm_on_close);
}

bool read(const Json& j, InternetStatusView& out, Path p) {
  ObjectReader o(j, p);
  return o && o.required("target", out.target) && o.required("available", out.available);
}

bool read_snapshot(const ObjectReader& o, ServiceStateSnapshot& out) {
  // "entries" and "internet_status" may be absent, and each then keeps what `out` already held,
  // which decode_value makes the default.
  return o.required("api_version", out.api_version) && o.required("policy_loaded", out.policy_loaded) &&
         o.optional("current_session", out.current_session) && o.required("entry_count", out.entry_count) &&
         o.defaulted("entries", out.entries) && o.defaulted("internet_status", out.internet_status);
}

bool read(const Json& j, ServiceStateSnapshot& out, Path p) {
  ObjectReader o(j, p);
  return o && read_snapshot(o, out);
}

bool read(const Json& j, VolumeRestrictions& out, Path p) {
  ObjectReader o(j, p);
  return o && o.optional("max_volume", out.max_volume) && o.optional("min_volume", out.min_volume) &&
         o.required("allow_mute", out.allow_mute) && o.required("allow_change", out.allow_change);
}

bool read(const Json& j, VolumeInfo& out, Path p) {
  ObjectReader o(j, p);
  return o && o.required("percent", out.percent) && o.required("muted", out.muted) &&
         o.required("available", out.available) && o.optional("backend", out.backend) &&
         o.required("restrictions", out.restrictions);
}

bool read(const Json& j, BrightnessRestrictions& out, Path p) {
  ObjectReader o(j, p);
  return o && o.optional("max_brightness", out.max_brightness) && o.optional("min_brightness", out.min_brightness) &&
         o.required("allow_change", out.allow_change);
}

bool read(const Json& j, BrightnessInfo& out, Path p) {
  ObjectReader o(j, p);
  // The two auto_ keys are defaulted, and "restrictions" is a required nested object read by
  // read(BrightnessRestrictions).
  return o && o.required("percent", out.percent) && o.required("available", out.available) &&
         o.optional("backend", out.backend) && o.optional("device", out.device) &&
         o.required("restrictions", out.restrictions) && o.defaulted("auto_available", out.auto_available) &&
         o.defaulted("auto_enabled", out.auto_enabled);
}

bool read(const Json& j, DisplayState& out, Path p) {
  ObjectReader o(j, p);
  // Only "mode" is required; "primary" and "secondary" are empty when absent or null.
  return o && o.required("mode", out.mode) && o.optional("primary", out.primary) &&
         o.optional("secondary", out.secondary);
}

}  // namespace detail

// row_of indexes the table by the enumerator's value, which the static_asserts have shown matches
// each row's position.
std::string_view to_json_name(EntryKindTag v) { return detail::row_of(v, detail::kEntryKinds).json; }
std::string_view to_json_name(InputDeviceType v) { return detail::row_of(v, detail::kInputDevices).json; }
std::string_view to_json_name(SessionState v) { return detail::row_of(v, detail::kSessionStates).json; }
std::string_view to_json_name(DisplayMode v) { return detail::row_of(v, detail::kDisplayModes).json; }

// The debug form, such as SingleInternal for DisplayMode::SingleInternal, whose JSON spelling is
// single_internal.
std::string_view debug_name(EntryKindTag v) { return detail::row_of(v, detail::kEntryKinds).debug; }
std::string_view debug_name(InputDeviceType v) { return detail::row_of(v, detail::kInputDevices).debug; }
std::string_view debug_name(SessionState v) { return detail::row_of(v, detail::kSessionStates).debug; }
std::string_view debug_name(DisplayMode v) { return detail::row_of(v, detail::kDisplayModes).debug; }

namespace {
template <class T>
Result<T> decode_value(const nlohmann::json& value) {
  // A fresh Root per call, so an error from an earlier decode never carries over; only the first
  // report within this call is kept.
  detail::Path::Root root;
  // Value-initialized, so defaulted keys that are absent keep T's defaults.
  T out{};
  // If read fails without reporting anything, the error text is "unknown error".
  if (!detail::read(value, out, root.path())) return util::Unexpected{root.error()};
  return out;
}
}  // namespace

// Each public decode entry is the same decode_value call; the readers for ErrorInfo and
// LaunchOutcome are declared in records.hpp.
template <>
Result<ServiceStateSnapshot> decode(const nlohmann::json& v) { return decode_value<ServiceStateSnapshot>(v); }
template <>
Result<EntryView> decode(const nlohmann::json& v) { return decode_value<EntryView>(v); }
template <>
Result<ReasonCode> decode(const nlohmann::json& v) { return decode_value<ReasonCode>(v); }
template <>
Result<SessionInfo> decode(const nlohmann::json& v) { return decode_value<SessionInfo>(v); }
template <>
Result<VolumeInfo> decode(const nlohmann::json& v) { return decode_value<VolumeInfo>(v); }
template <>
Result<BrightnessInfo> decode(const nlohmann::json& v) { return decode_value<BrightnessInfo>(v); }
template <>
Result<DisplayState> decode(const nlohmann::json& v) { return decode_value<DisplayState>(v); }
template <>
Result<ErrorInfo> decode(const nlohmann::json& v) { return decode_value<ErrorInfo>(v); }
template <>
Result<LaunchOutcome> decode(const nlohmann::json& v) { return decode_value<LaunchOutcome>(v); }

}  // namespace quillarn::protocol
