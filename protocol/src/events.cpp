#include "quillarn/protocol/events.hpp"

#include "quillarn/protocol/decode.hpp"
#include "records.hpp"
#include "quillarn/util/utf8.hpp"

namespace quillarn::protocol {
namespace detail {
namespace {

constexpr std::pair<std::string_view, WarningSeverity> kSeverities[] = {
    {"info", WarningSeverity::Info},
    {"warn", WarningSeverity::Warn},
    {"critical", WarningSeverity::Critical},
};

constexpr std::string_view kEndReasons[] = {
    "expired", "user_stop", "admin_stop", "process_exited", "policy_stop", "service_shutdown", "launch_failed",
};

constexpr std::string_view kPayloadTypes[] = {
    "state_changed",   "session_started",          "warning_issued",        "session_expiring",
    "session_ended",   "policy_reloaded",          "entry_availability_changed", "volume_changed",
    "brightness_changed", "hud_scale_changed",     "internet_status_changed", "display_mode_changed",
    "system_suspending", "system_resumed",         "shutdown",              "audit_entry",
};

// The index of the variant named by the object's "type" key, wherever the
// key stands in the object.
template <std::size_t N>
std::optional<std::size_t> find_tag(const ObjectReader& o, const std::string_view (&names)[N]) {
  const Json* tag = o.find("type");
  Path where = o.path().field("type");
  if (tag == nullptr) {
    where.report("missing required key");
    return std::nullopt;
  }
  const auto* name = tag->get_ptr<const Json::string_t*>();
  if (name == nullptr) {
    where.report("expected a string, got " + describe(*tag));
    return std::nullopt;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (*name == names[i]) return i;
  }
  where.report("unknown value " + util::quoted(*name));
  return std::nullopt;
}

template <class T>
bool set(EventPayload& out, T value) {
  out = std::move(value);
  return true;
}

bool read_payload_variant(const ObjectReader& o, std::size_t variant, EventPayload& out) {
  using namespace payload;
  switch (variant) {
    case 0: {
      StateChanged v;
      return read_snapshot(o, v.snapshot) && set(out, std::move(v));
    }
    case 1: {
      SessionStarted v;
      return o.required("session_id", v.session_id) && o.required("entry_id", v.entry_id) &&
             o.required("label", v.label) && o.optional("deadline", v.deadline) &&
             o.defaulted("confirm_on_close", v.confirm_on_close) && set(out, std::move(v));
    }
    case 2: {
      WarningIssued v;
      return o.required("session_id", v.session_id) && o.required("threshold_seconds", v.threshold_seconds) &&
             o.required("time_remaining", v.time_remaining) && o.required("severity", v.severity) &&
             o.optional("message", v.message) && set(out, std::move(v));
    }
    case 3: {
      SessionExpiring v;
      return o.required("session_id", v.session_id) && set(out, std::move(v));
    }
    case 4: {
      SessionEnded v;
      return o.required("session_id", v.session_id) && o.required("entry_id", v.entry_id) &&
             o.required("reason", v.reason) && o.required("duration", v.duration) && set(out, std::move(v));
    }
    case 5: {
      PolicyReloaded v;
      return o.required("entry_count", v.entry_count) && set(out, std::move(v));
    }
    case 6: {
      EntryAvailabilityChanged v;
      return o.required("entry_id", v.entry_id) && o.required("enabled", v.enabled) && set(out, std::move(v));
    }
    case 7: {
      VolumeChanged v;
      return o.required("percent", v.percent) && o.required("muted", v.muted) && set(out, std::move(v));
    }
    case 8: {
      BrightnessChanged v;
      return o.required("percent", v.percent) && o.required("auto_enabled", v.auto_enabled) &&
             set(out, std::move(v));
    }
    case 9: {
      HudScaleChanged v;
      return o.required("factor", v.factor) && set(out, std::move(v));
    }
    case 10: {
      InternetStatusChanged v;
      return o.required("target", v.target) && o.required("available", v.available) && set(out, std::move(v));
    }
    case 11: {
      DisplayModeChanged v;
      return o.required("state", v.state) && set(out, std::move(v));
    }
    case 12: return set(out, SystemSuspending{});
    case 13: return set(out, SystemResumed{});
    case 14: return set(out, Shutdown{});
    default: {
      AuditEntry v;
      // "details" may be null, but it must be there.
      const Json* details = o.find("details");
      if (details == nullptr) return o.path().field("details").report("missing required key");
      v.details = *details;
      return o.required("event_type", v.event_type) && set(out, std::move(v));
    }
  }
}

}  // namespace

bool read(const Json& j, WarningSeverity& out, Path p) { return read_enum(j, out, p, kSeverities); }

bool read(const Json& j, SessionEndReason& out, Path p) {
  using namespace end_reason;
  ObjectReader o(j, p);
  if (!o) return false;
  auto variant = find_tag(o, kEndReasons);
  if (!variant) return false;
  switch (*variant) {
    case 0: out = Expired{}; return true;
    case 1: out = UserStop{}; return true;
    case 2: out = AdminStop{}; return true;
    case 3: {
      ProcessExited v;
      if (!o.optional("exit_code", v.exit_code)) return false;
      out = v;
      return true;
    }
    case 4: out = PolicyStop{}; return true;
    case 5: out = ServiceShutdown{}; return true;
    default: {
      LaunchFailed v;
      if (!o.required("error", v.error)) return false;
      out = std::move(v);
      return true;
    }
  }
}

bool read(const Json& j, EventPayload& out, Path p) {
  ObjectReader o(j, p);
  if (!o) return false;
  auto variant = find_tag(o, kPayloadTypes);
  return variant && read_payload_variant(o, *variant, out);
}

bool read(const Json& j, Event& out, Path p) {
  ObjectReader o(j, p);
  return o && o.required("api_version", out.api_version) && o.required("timestamp", out.timestamp) &&
         o.required("payload", out.payload);
}

}  // namespace detail

std::string_view to_json_name(WarningSeverity v) { return detail::kSeverities[static_cast<int>(v)].first; }
std::string_view debug_name(WarningSeverity v) {
  constexpr std::string_view names[] = {"Info", "Warn", "Critical"};
  return names[static_cast<int>(v)];
}

Result<Event> decode_event_line(std::string_view line) {
  auto parsed = detail::parse_line(line);
  if (!parsed) return util::Unexpected{std::move(parsed).error()};
  detail::Path::Root root;
  Event event;
  if (!detail::read(parsed->value, event, root.path())) return util::Unexpected{root.error()};
  // Keys given twice are refused, except in an audit record's free-form details.
  bool is_audit = std::holds_alternative<payload::AuditEntry>(event.payload);
  for (const auto& dup : parsed->duplicates) {
    if (!(is_audit && dup.is_inside({"payload", "details"}))) return util::Unexpected{Error(dup.render())};
  }
  return event;
}

}  // namespace quillarn::protocol
