/*
 * Event is the record decode_event_line in decode.hpp produces from one line: the protocol
 * version, the send time and exactly one EventPayload alternative. The payloads reuse the state
 * records of types.hpp, so a StateChanged carries a whole ServiceStateSnapshot and a
 * DisplayModeChanged a DisplayState. A session's end is told by SessionEndReason, one of seven
 * alternatives. Every record has a defaulted equality, so two events compare equal only when the
 * version, the timestamp, the alternative held and every field inside it match. The debug
 * overloads turn the same records into log text.
 */
#pragma once

// The messages the service sends, one per line, once a connection has
// subscribed to events.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "quillarn/protocol/types.hpp"

namespace quillarn::protocol {

enum class WarningSeverity { Info, Warn, Critical };
std::string_view to_json_name(WarningSeverity v);
std::string_view debug_name(WarningSeverity v);

// Why a session ended. JSON: an object tagged by "type".
namespace end_reason {
// Alternatives without fields carry only their tag, so two values of one of them always compare
// equal and equality of reasons then rests on which alternative is held.
struct Expired { friend bool operator==(const Expired&, const Expired&) = default; };
struct UserStop { friend bool operator==(const UserStop&, const UserStop&) = default; };
struct AdminStop { friend bool operator==(const AdminStop&, const AdminStop&) = default; };
struct ProcessExited {
  // An absent exit code is kept apart from an explicit 0, so a missing code is never read as a
  // clean exit.
  std::optional<std::int32_t> exit_code;
  friend bool operator==(const ProcessExited&, const ProcessExited&) = default;
};
struct PolicyStop { friend bool operator==(const PolicyStop&, const PolicyStop&) = default; };
struct ServiceShutdown { friend bool operator==(const ServiceShutdown&, const ServiceShutdown&) = default; };
struct LaunchFailed {
  std::string error;
  friend bool operator==(const LaunchFailed&, const LaunchFailed&) = default;
};
}  // namespace end_reason

using SessionEndReason =
    std::variant<end_reason::Expired, end_reason::UserStop, end_reason::AdminStop, end_reason::ProcessExited,
                 end_reason::PolicyStop, end_reason::ServiceShutdown, end_reason::LaunchFailed>;

namespace payload {
struct StateChanged {
  ServiceStateSnapshot snapshot;
  friend bool operator==(const StateChanged&, const StateChanged&) = default;
};
struct SessionStarted {
  SessionId session_id;
  EntryId entry_id;
  std::string label;
  std::optional<Timestamp> deadline;
  // Defaults to true, as in SessionInfo, so a payload built without this field asks for
  // confirmation on close.
  bool confirm_on_close = true;
  friend bool operator==(const SessionStarted&, const SessionStarted&) = default;
};
struct WarningIssued {
  SessionId session_id;
  // A plain count of seconds, while time_remaining next to it is a Duration.
  std::uint64_t threshold_seconds = 0;
  Duration time_remaining;
  WarningSeverity severity = WarningSeverity::Info;
  std::optional<std::string> message;
  friend bool operator==(const WarningIssued&, const WarningIssued&) = default;
};
struct SessionExpiring {
  SessionId session_id;
  friend bool operator==(const SessionExpiring&, const SessionExpiring&) = default;
};
struct SessionEnded {
  SessionId session_id;
  EntryId entry_id;
  SessionEndReason reason;
  Duration duration;
  friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
};
struct PolicyReloaded {
  std::uint64_t entry_count = 0;
  friend bool operator==(const PolicyReloaded&, const PolicyReloaded&) = default;
};
struct EntryAvailabilityChanged {
  EntryId entry_id;
  bool enabled = false;
  friend bool operator==(const EntryAvailabilityChanged&, const EntryAvailabilityChanged&) = default;
};
struct VolumeChanged {
  // A uint8_t holds 0 to 255; this header places no bound of 100 on it.
  std::uint8_t percent = 0;
  bool muted = false;
  friend bool operator==(const VolumeChanged&, const VolumeChanged&) = default;
};
struct BrightnessChanged {
  std::uint8_t percent = 0;
  bool auto_enabled = false;
  friend bool operator==(const BrightnessChanged&, const BrightnessChanged&) = default;
};
struct HudScaleChanged {
  // Defaults to 1.0, the factor that leaves the scale as it is.
  double factor = 1.0;
  friend bool operator==(const HudScaleChanged&, const HudScaleChanged&) = default;
};
struct InternetStatusChanged {
  std::string target;
  bool available = false;
  friend bool operator==(const InternetStatusChanged&, const InternetStatusChanged&) = default;
};
struct DisplayModeChanged {
  DisplayState state;
  friend bool operator==(const DisplayModeChanged&, const DisplayModeChanged&) = default;
};
struct SystemSuspending { friend bool operator==(const SystemSuspending&, const SystemSuspending&) = default; };
struct SystemResumed { friend bool operator==(const SystemResumed&, const SystemResumed&) = default; };
struct Shutdown { friend bool operator==(const Shutdown&, const Shutdown&) = default; };
struct AuditEntry {
  std::string event_type;
  // Free-form JSON, the one place in an event where decode.hpp allows a key given twice; equality
  // here is that of nlohmann::json values.
  nlohmann::json details;
  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};
}  // namespace payload

using EventPayload =
    std::variant<payload::StateChanged, payload::SessionStarted, payload::WarningIssued, payload::SessionExpiring,
                 payload::SessionEnded, payload::PolicyReloaded, payload::EntryAvailabilityChanged,
                 payload::VolumeChanged, payload::BrightnessChanged, payload::HudScaleChanged,
                 payload::InternetStatusChanged, payload::DisplayModeChanged, payload::SystemSuspending,
                 payload::SystemResumed, payload::Shutdown, payload::AuditEntry>;

struct Event {
  // Defaults to 0, unlike Request, whose version defaults to kApiVersion; the value read from the
  // line is kept here.
  std::uint32_t api_version = 0;
  Timestamp timestamp;
  EventPayload payload;
  friend bool operator==(const Event&, const Event&) = default;
};

std::string debug(const SessionEndReason& v);
std::string debug(const EventPayload& v);
std::string debug(const Event& v);

}  // namespace quillarn::protocol
