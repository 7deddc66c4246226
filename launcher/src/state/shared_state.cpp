#include "state/shared_state.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include "log/logging.hpp"

namespace quillarn::launcher {
namespace {

// The new state for an event, or nullopt when the event leaves the window as
// it is. Logs the events the window cares about.
std::optional<LauncherState> state_after(protocol::EventPayload payload) {
  namespace p = protocol::payload;
  auto log = logger(kStateTarget);
  return std::visit(
      [&](auto&& event) -> std::optional<LauncherState> {
        using T = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<T, p::StateChanged>) {
          log->info("Applying state snapshot has_session={}", event.snapshot.current_session.has_value());
          return state_from_snapshot(std::move(event.snapshot));
        } else if constexpr (std::is_same_v<T, p::SessionStarted>) {
          log->info("Session started event session_id={} label={}", event.session_id.to_string(), event.label);
          return state::SessionActive{std::move(event.label), event.session_id, remaining_time(event.deadline)};
        } else if constexpr (std::is_same_v<T, p::SessionEnded>) {
          log->info("Session ended event - setting Connecting session_id={} entry_id={} reason={}",
                    event.session_id.to_string(), event.entry_id.to_string(), protocol::debug(event.reason));
          // The service follows with a fresh snapshot; until then the old
          // entry list may be stale, so none is shown.
          return state::Connecting{};
        } else if constexpr (std::is_same_v<T, p::PolicyReloaded> ||
                             std::is_same_v<T, p::EntryAvailabilityChanged>) {
          return state::Connecting{};
        } else if constexpr (std::is_same_v<T, p::SystemSuspending>) {
          log->info("System suspending; showing cover");
          return state::Suspended{};
        } else if constexpr (std::is_same_v<T, p::SystemResumed>) {
          // Keep the cover until the snapshot the service sends next.
          log->info("System resumed; awaiting fresh state");
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, p::Shutdown>) {
          return state::Disconnected{};
        } else {
          return std::nullopt;
        }
      },
      std::move(payload));
}

}  // namespace

SharedState::SharedState() : SharedState(util::make_watch<LauncherState>(state::Disconnected{})) {}

SharedState::SharedState(std::pair<util::WatchSender<LauncherState>, StateReader> halves)
    : sender_(std::move(halves.first)), receiver_(std::move(halves.second)) {}

void SharedState::set(LauncherState state) const { sender_.set(std::move(state)); }

bool SharedState::set_if_launching(LauncherState state) const {
  return sender_.set_if([](const LauncherState& now) { return std::holds_alternative<state::Launching>(now); },
                        std::move(state));
}

void SharedState::handle_event(protocol::Event event) const {
  logger(kStateTarget)->info("Received event from quillarnd event={}", protocol::debug(event.payload));
  if (auto next = state_after(std::move(event.payload))) set(std::move(*next));
}

}  // namespace quillarn::launcher
