// Debug forms of the protocol's records, for log fields and for the
// fallback tooltip text: `TypeName { field: value, ... }`, optionals as
// Some(...) or None, lists in brackets, strings quoted.

#include <fmt/format.h>

#include "quillarn/protocol/commands.hpp"
#include "quillarn/protocol/events.hpp"
#include "quillarn/protocol/types.hpp"

namespace quillarn::protocol {
namespace {

// Each put overload appends one value's debug form to out, and Record::field and the optional and
// vector overloads call put again, so the form is chosen by overload resolution on the value's
// static type. A bool picks this non-template over the integral template, because C++ prefers a
// non-template on an equal match.
void put(std::string& out, bool v) { out += v ? "true" : "false"; }
void put(std::string& out, const std::string& v) { out += util::quoted(v); }
void put(std::string& out, double v) {
  // fmt's "{}" prints the shortest text that reads back as the same double, so 2.0 prints as 2 and
  // 0.25 as 0.25. The check below treats e/E as an exponent and n as part of inf or nan, so only
  // bare digit strings gain ".0": 2 becomes 2.0, while 0.25, inf and exponent forms are left as
  // they are.
  std::string text = fmt::format("{}", v);
  // Keep a number visibly floating-point: 2 shows as 2.0.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  out += text;
}
template <class T>
  requires std::is_integral_v<T>
void put(std::string& out, T v) {
  // Unary + promotes char-sized integers such as std::int8_t to int, so fmt prints them as numbers
  // rather than as characters.
  out += fmt::format("{}", +v);
}
template <class Tag>
void put(std::string& out, const util::TextId<Tag>& v) { out += v.debug(); }
template <class Tag>
void put(std::string& out, const util::UuidId<Tag>& v) { out += v.debug(); }
void put(std::string& out, const Duration& v) { out += v.debug(); }
void put(std::string& out, const Timestamp& v) { out += v.to_local_string(); }
void put(std::string& out, const CalendarDate& v) { out += util::to_string(v); }
// Arbitrary JSON, such as request params or audit details, appears as its compact dump.
void put(std::string& out, const nlohmann::json& v) { out += v.dump(); }
// Enums print their debug name from the debug_name overload for that enum type, so each enum used
// as a field needs one.
template <class E>
  requires std::is_enum_v<E>
void put(std::string& out, E v) {
  out += debug_name(v);
}
// Any type with its own debug() overload, such as a nested record or a variant, is spliced in as
// that function's text. This is how SessionInfo inside an optional, or a list of EntryView, gets
// its full form.
template <class T>
  requires requires(const T& t) { debug(t); }
void put(std::string& out, const T& v) {
  out += debug(v);
}
// Empty prints None, and a value prints as Some(x). For example, a deadline that is set shows as
// Some(<its timestamp form>).
template <class T>
void put(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  put(out, *v);
  out += ')';
}
// Elements are separated by ", " inside brackets: an empty list is [] and two ids are [a, b].
template <class T>
void put(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i != 0) out += ", ";
    put(out, v[i]);
  }
  out += ']';
}

// `Name { a: 1, b: "x" }`, or `Name` alone when there are no fields.
class Record {
public:
  // Record accumulates one debug string. For example, Record("X").field("a", 1).field("b",
  // std::string("x")).done() yields X { a: 1, b: "x" }, and Record("X").done() yields just X.
  explicit Record(std::string_view name) { out_ += name; }
  template <class T>
  Record& field(std::string_view name, const T& value) {
    // The first field opens the brace, and each later one is separated by a comma. first_ is what
    // makes done() know whether a closing brace is owed.
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    put(out_, value);
    return *this;
  }
  // A field whose value is already in its debug form.
  Record& raw(std::string_view name, std::string_view value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  // out_ is moved out, so done() must be the last call on a Record.
  std::string done() {
    if (!first_) out_ += " }";
    return std::move(out_);
  }

private:
  std::string out_;
  bool first_ = true;
};

// Produces the tuple-like form Name(inner), used for Ok(...), Err(...) and StateChanged(...),
// where the inner text already is a debug form.
std::string wrapped(std::string_view name, const std::string& inner) { return fmt::format("{}({})", name, inner); }

}  // namespace

std::string debug(const TokenStatus& v) {
  return Record("TokenStatus")
      .field("balance", v.balance)
      .field("minimum", v.minimum)
      .field("unlocked", v.unlocked)
      .field("max_balance", v.max_balance)
      .field("carry_over", v.carry_over)
      .done();
}

// Each reason alternative prints its own type name and fields, with no ReasonCode wrapper around
// it. The visit goes over v.value, not over v itself.
std::string debug(const ReasonCode& v) {
  using namespace reason;
  struct Visitor {
    std::string operator()(const OutsideTimeWindow& r) const {
      return Record("OutsideTimeWindow").field("next_window_start", r.next_window_start).done();
    }
    std::string operator()(const QuotaExhausted& r) const {
      return Record("QuotaExhausted").field("used", r.used).field("quota", r.quota).done();
    }
    std::string operator()(const CooldownActive& r) const {
      return Record("CooldownActive").field("available_at", r.available_at).done();
    }
    std::string operator()(const SessionActive& r) const {
      return Record("SessionActive").field("entry_id", r.entry_id).field("remaining", r.remaining).done();
    }
    std::string operator()(const UnsupportedKind& r) const { return Record("UnsupportedKind").field("kind", r.kind).done(); }
    std::string operator()(const NotReady& r) const { return Record("NotReady").field("kind", r.kind).done(); }
    std::string operator()(const Disabled& r) const { return Record("Disabled").field("reason", r.reason).done(); }
    std::string operator()(const InternetUnavailable& r) const {
      return Record("InternetUnavailable").field("check", r.check).done();
    }
    std::string operator()(const ManuallyDisabled& r) const {
      return Record("ManuallyDisabled").field("until", r.until).done();
    }
    std::string operator()(const RequiredInputUnavailable& r) const {
      return Record("RequiredInputUnavailable").field("devices", r.devices).done();
    }
    std::string operator()(const TokensInsufficient& r) const {
      return Record("TokensInsufficient").field("balance", r.balance).field("required", r.required).done();
    }
    // The nested reason is dereferenced without a check, so a GroupRestricted must always hold
    // one. Its text comes from a recursive call to this same function and is inserted with raw, so
    // it is not quoted or wrapped.
    std::string operator()(const GroupRestricted& r) const {
      return Record("GroupRestricted")
          .field("group", r.group)
          .field("label", r.label)
          .raw("reason", debug(*r.reason))
          .done();
    }
  };
  return std::visit(Visitor{}, v.value);
}

std::string debug(const EntryView& v) {
  return Record("EntryView")
      .field("entry_id", v.entry_id)
      .field("label", v.label)
      .field("icon_ref", v.icon_ref)
      .field("kind_tag", v.kind_tag)
      .field("enabled", v.enabled)
      .field("group", v.group)
      .field("reasons", v.reasons)
      .field("tokens", v.tokens)
      .field("max_run_if_started_now", v.max_run_if_started_now)
      .done();
}

std::string debug(const SessionInfo& v) {
  return Record("SessionInfo")
      .field("session_id", v.session_id)
      .field("entry_id", v.entry_id)
      .field("label", v.label)
      .field("state", v.state)
      .field("started_at", v.started_at)
      .field("deadline", v.deadline)
      .field("time_remaining", v.time_remaining)
      .field("warnings_issued", v.warnings_issued)
      .field("confirm_on_close", v.confirm_on_close)
      .done();
}

std::string debug(const InternetStatusView& v) {
  return Record("InternetStatusView").field("target", v.target).field("available", v.available).done();
}

std::string debug(const ServiceStateSnapshot& v) {
  return Record("ServiceStateSnapshot")
      .field("api_version", v.api_version)
      .field("policy_loaded", v.policy_loaded)
      .field("current_session", v.current_session)
      .field("entry_count", v.entry_count)
      .field("entries", v.entries)
      .field("internet_status", v.internet_status)
      .done();
}

std::string debug(const VolumeRestrictions& v) {
  return Record("VolumeRestrictions")
      .field("max_volume", v.max_volume)
      .field("min_volume", v.min_volume)
      .field("allow_mute", v.allow_mute)
      .field("allow_change", v.allow_change)
      .done();
}

std::string debug(const VolumeInfo& v) {
  return Record("VolumeInfo")
      .field("percent", v.percent)
      .field("muted", v.muted)
      .field("available", v.available)
      .field("backend", v.backend)
      .field("restrictions", v.restrictions)
      .done();
}

std::string debug(const BrightnessRestrictions& v) {
  return Record("BrightnessRestrictions")
      .field("max_brightness", v.max_brightness)
      .field("min_brightness", v.min_brightness)
      .field("allow_change", v.allow_change)
      .done();
}

std::string debug(const BrightnessInfo& v) {
  return Record("BrightnessInfo")
      .field("percent", v.percent)
      .field("available", v.available)
      .field("backend", v.backend)
      .field("device", v.device)
      .field("restrictions", v.restrictions)
      .field("auto_available", v.auto_available)
      .field("auto_enabled", v.auto_enabled)
      .done();
}

std::string debug(const DisplayState& v) {
  return Record("DisplayState").field("mode", v.mode).field("primary", v.primary).field("secondary", v.secondary).done();
}

// Alternatives without fields print their bare name, which matches what Record prints when no
// field is added.
std::string debug(const SessionEndReason& v) {
  using namespace end_reason;
  struct Visitor {
    std::string operator()(const Expired&) const { return "Expired"; }
    std::string operator()(const UserStop&) const { return "UserStop"; }
    std::string operator()(const AdminStop&) const { return "AdminStop"; }
    std::string operator()(const ProcessExited& r) const {
      return Record("ProcessExited").field("exit_code", r.exit_code).done();
    }
    std::string operator()(const PolicyStop&) const { return "PolicyStop"; }
    std::string operator()(const ServiceShutdown&) const { return "ServiceShutdown"; }
    std::string operator()(const LaunchFailed& r) const { return Record("LaunchFailed").field("error", r.error).done(); }
  };
  // Unlike ReasonCode, the end reason is itself the variant, so it is visited directly.
  return std::visit(Visitor{}, v);
}

std::string debug(const EventPayload& v) {
  using namespace payload;
  struct Visitor {
    // The snapshot's full record is nested inside parentheses, giving
    // StateChanged(ServiceStateSnapshot { ... }).
    std::string operator()(const StateChanged& e) const { return wrapped("StateChanged", debug(e.snapshot)); }
    std::string operator()(const SessionStarted& e) const {
      return Record("SessionStarted")
          .field("session_id", e.session_id)
          .field("entry_id", e.entry_id)
          .field("label", e.label)
          .field("deadline", e.deadline)
          .field("confirm_on_close", e.confirm_on_close)
          .done();
    }
    std::string operator()(const WarningIssued& e) const {
      return Record("WarningIssued")
          .field("session_id", e.session_id)
          .field("threshold_seconds", e.threshold_seconds)
          .field("time_remaining", e.time_remaining)
          .field("severity", e.severity)
          .field("message", e.message)
          .done();
    }
    std::string operator()(const SessionExpiring& e) const {
      return Record("SessionExpiring").field("session_id", e.session_id).done();
    }
    std::string operator()(const SessionEnded& e) const {
      // The end reason's text comes from the SessionEndReason debug above and is inserted
      // unchanged through raw.
      return Record("SessionEnded")
          .field("session_id", e.session_id)
          .field("entry_id", e.entry_id)
          .raw("reason", debug(e.reason))
          .field("duration", e.duration)
          .done();
    }
    std::string operator()(const PolicyReloaded& e) const {
      return Record("PolicyReloaded").field("entry_count", e.entry_count).done();
    }
    std::string operator()(const EntryAvailabilityChanged& e) const {
      return Record("EntryAvailabilityChanged").field("entry_id", e.entry_id).field("enabled", e.enabled).done();
    }
    std::string operator()(const VolumeChanged& e) const {
      return Record("VolumeChanged").field("percent", e.percent).field("muted", e.muted).done();
    }
    std::string operator()(const BrightnessChanged& e) const {
      return Record("BrightnessChanged").field("percent", e.percent).field("auto_enabled", e.auto_enabled).done();
    }
    std::string operator()(const HudScaleChanged& e) const {
      return Record("HudScaleChanged").field("factor", e.factor).done();
    }
    std::string operator()(const InternetStatusChanged& e) const {
      return Record("InternetStatusChanged").field("target", e.target).field("available", e.available).done();
    }
    std::string operator()(const DisplayModeChanged& e) const {
      return Record("DisplayModeChanged").field("state", e.state).done();
    }
    std::string operator()(const SystemSuspending&) const { return "SystemSuspending"; }
    std::string operator()(const SystemResumed&) const { return "SystemResumed"; }
    std::string operator()(const Shutdown&) const { return "Shutdown"; }
    std::string operator()(const AuditEntry& e) const {
      return Record("AuditEntry").field("event_type", e.event_type).field("details", e.details).done();
    }
  };
  return std::visit(Visitor{}, v);
}

// The payload goes through the generic put overload, which calls debug(EventPayload) above.
std::string debug(const Event& v) {
  return Record("Event")
      .field("api_version", v.api_version)
      .field("timestamp", v.timestamp)
      .field("payload", v.payload)
      .done();
}

std::string debug(const Request& v) {
  return Record("Request")
      .field("request_id", v.request_id)
      .field("api_version", v.api_version)
      .field("method", v.method)
      .field("params", v.params)
      .done();
}

std::string debug(const ErrorInfo& v) {
  return Record("ErrorInfo").field("code", v.code).field("message", v.message).done();
}

// The result is rendered first, as Ok(<compact JSON>) or Err(ErrorInfo { code: ..., message: ...
// }), and then placed as an already-formatted field.
std::string debug(const Response& v) {
  std::string result = std::visit(
      [](const auto& r) -> std::string {
        // The else branch covers the error alternative, since ResponseResult has exactly two
        // alternatives, one per result key.
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, ResponseOk>) {
          return wrapped("Ok", r.value.dump());
        } else {
          return wrapped("Err", debug(r));
        }
      },
      v.result);
  return Record("Response")
      .field("request_id", v.request_id)
      .field("api_version", v.api_version)
      .raw("result", result)
      .done();
}

// Approved is tried first. Any other value is taken as Denied with std::get, which throws
// std::bad_variant_access if the variant holds anything else.
std::string debug(const LaunchOutcome& v) {
  if (const auto* a = std::get_if<launch::Approved>(&v)) {
    return Record("Approved").field("session_id", a->session_id).field("deadline", a->deadline).done();
  }
  return Record("Denied").field("reasons", std::get<launch::Denied>(v).reasons).done();
}

}  // namespace quillarn::protocol
