/*
 * Turns the service's state snapshot into the launcher's state variant, names each alternative of
 * that variant, and works out how long a session has left. state_from_snapshot yields Idle when no
 * session runs, else SessionActive, whose time left comes from remaining_time. The one-argument
 * remaining_time reads util::now() and hands it to the two-argument form, which takes the clock as
 * a parameter.
 */
#include "state/launcher_state.hpp"

#include <utility>

namespace quillarn::launcher {

// std::visit needs the visitor to accept every alternative of LauncherState, so a state added
// there must also get a name here.
std::string_view state_name(const LauncherState& state) {
  struct Namer {
    std::string_view operator()(const state::Disconnected&) const { return "Disconnected"; }
    std::string_view operator()(const state::Connecting&) const { return "Connecting"; }
    std::string_view operator()(const state::Idle&) const { return "Idle"; }
    std::string_view operator()(const state::Launching&) const { return "Launching"; }
    std::string_view operator()(const state::SessionActive&) const { return "SessionActive"; }
    std::string_view operator()(const state::Error&) const { return "Error"; }
    std::string_view operator()(const state::Suspended&) const { return "Suspended"; }
  };
  return std::visit(Namer{}, state);
}

LauncherState state_from_snapshot(protocol::ServiceStateSnapshot snapshot) {
  // With no session, Idle takes the snapshot's entry list, moved out because the snapshot was
  // passed by value.
  if (!snapshot.current_session) return state::Idle{std::move(snapshot.entries)};
  auto& session = *snapshot.current_session;
  // The service's own time_remaining is ignored: the deadline is the truth,
  // measured against our clock.
  return state::SessionActive{std::move(session.label), session.session_id, remaining_time(session.deadline)};
}

std::optional<util::Duration> remaining_time(const std::optional<util::Timestamp>& deadline) {
  if (!deadline) return std::nullopt;
  return remaining_time(deadline, util::now());
}

std::optional<util::Duration> remaining_time(const std::optional<util::Timestamp>& deadline,
                                             const util::Timestamp& now) {
  // A session without a deadline gets no remaining time, which is distinct from a remaining time
  // of zero.
  if (!deadline) return std::nullopt;
  // since() is zero when the deadline is not later than now.
  return deadline->since(now);
}

}  // namespace quillarn::launcher
