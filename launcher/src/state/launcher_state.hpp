#pragma once

// What the launcher window shows, as one value: the window keeps no other
// picture of the service.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quillarn/protocol/types.hpp"
#include "quillarn/util/ids.hpp"
#include "quillarn/util/time.hpp"

namespace quillarn::launcher {

namespace state {
// No connection to the service; also the value before anything happened.
struct Disconnected {
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
// A connection attempt runs, or the launcher dropped its picture of the
// service and waits for a fresh snapshot.
struct Connecting {
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
// Connected and no session running. Disabled entries stay in the list; the
// grid leaves them out.
struct Idle {
  std::vector<protocol::EntryView> entries;
  friend bool operator==(const Idle&, const Idle&) = default;
};
// A launch asked for from this window awaits its answer.
struct Launching {
  std::string entry_id;  // display form of the requested entry
  friend bool operator==(const Launching&, const Launching&) = default;
};
struct SessionActive {
  std::string label;
  util::SessionId session_id;
  // Absent for a session without deadline. Worked out once when the state
  // is made; nothing counts it down.
  std::optional<util::Duration> time_remaining;
  friend bool operator==(const SessionActive&, const SessionActive&) = default;
};
// An action failed; the message is shown to the user as it stands.
struct Error {
  std::string message;
  // The first reason the service gave for refusing a launch, whose note the
  // page shows under the message; none when the request itself failed.
  std::optional<protocol::ReasonCode> reason;
  // The entry whose launch ended here: the way back chooses its tile again.
  std::optional<util::EntryId> entry_id;
  friend bool operator==(const Error&, const Error&) = default;
};
// The machine is about to suspend: a neutral cover until fresh state comes.
struct Suspended {
  friend bool operator==(const Suspended&, const Suspended&) = default;
};
}  // namespace state

using LauncherState = std::variant<state::Disconnected, state::Connecting, state::Idle, state::Launching,
                                   state::SessionActive, state::Error, state::Suspended>;

// The variant's name ("Idle", "SessionActive", ...), for log fields and test
// output.
std::string_view state_name(const LauncherState& state);

// What a snapshot of the service shows: the running session if there is one
// (its entry list is then dropped), otherwise the entries in the service's
// order. Nothing else in the snapshot matters to the window.
LauncherState state_from_snapshot(protocol::ServiceStateSnapshot snapshot);

// Time left until `deadline`, reading the clock once: absent without a
// deadline, zero once the deadline is reached or past.
std::optional<util::Duration> remaining_time(const std::optional<util::Timestamp>& deadline);
// The same against a given `now`.
std::optional<util::Duration> remaining_time(const std::optional<util::Timestamp>& deadline,
                                             const util::Timestamp& now);

}  // namespace quillarn::launcher
