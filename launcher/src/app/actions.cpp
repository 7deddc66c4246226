#include "app/actions.hpp"

#include <string>
#include <utility>
#include <variant>

#include <asio/co_spawn.hpp>

#include "client/task_support.hpp"
#include "log/logging.hpp"

namespace quillarn::launcher {
namespace {

// The service chooses the session's identifier text; one that isn't a UUID
// must not cost the user the session page.
util::SessionId session_id_from(const std::string& text) {
  if (auto parsed = util::SessionId::parse(text)) return *parsed;
  return util::SessionId::new_random();
}

// Tasks take their shares by value: they outlive the call that started them.
asio::awaitable<void> launch_task(SharedState state, std::shared_ptr<const CommandClient> client,
                                  util::EntryId entry_id) {
  auto log = logger(kAppTarget);
  auto outcome = co_await client->launch(entry_id);
  if (outcome) {
    if (auto* approved = std::get_if<launch_owned::Approved>(&*outcome)) {
      log->info("Launch approved, setting SessionActive session_id={}", approved->session_id);
      auto remaining = remaining_time(approved->deadline);
      // The service announces the session on the event connection too, and
      // a program that ends at once can have its session started, ended and
      // followed by fresh state there before this answer is read. Only a
      // window still waiting for the answer takes it: any other would cover
      // its grid with the page of a session that is over.
      if (!state.set_if_launching(
              state::SessionActive{entry_id.str(), session_id_from(approved->session_id), remaining})) {
        log->debug("Launch answered after the service's events, keeping their state");
      }
    } else {
      auto& denied = std::get<launch_owned::Denied>(*outcome);
      log->error("Launch denied message={}", denied.message);
      std::optional<protocol::ReasonCode> first;
      if (!denied.reasons.empty()) first = std::move(denied.reasons.front());
      state.set(state::Error{std::move(denied.message), std::move(first), entry_id});
    }
    co_return;
  }

  const util::Error& launch_error = outcome.error();
  log->error("Launch failed on server error={}", launch_error.what());
  auto snapshot = co_await client->get_state();
  if (!snapshot) {
    log->error("Failed to get state after launch failure error={}", snapshot.error().what());
    state.set(state::Error{kLaunchFailedPrefix + launch_error.what(), std::nullopt, entry_id});
  } else if (!snapshot->current_session) {
    state.set(state::Idle{std::move(snapshot->entries)});
  } else {
    // The session the service started anyway arrives through its events.
    log->debug("Session still active after spawn failure");
  }
}

asio::awaitable<void> retry_task(SharedState state, std::shared_ptr<const CommandClient> client) {
  // Only a probe: the connection loop publishes the snapshot on its next
  // attempt.
  auto snapshot = co_await client->get_state();
  if (!snapshot) {
    logger(kAppTarget)->error("Reconnect failed error={}", snapshot.error().what());
    state.set(state::Disconnected{});
  }
}

asio::awaitable<void> back_task(SharedState state, std::shared_ptr<const CommandClient> client) {
  // Unlike the retry, this publishes what it gets: nothing else would bring
  // the state the service is in now, and the grid from before the error may
  // no longer be true.
  auto snapshot = co_await client->get_state();
  if (!snapshot) {
    logger(kAppTarget)->error("Failed to get state after the error page error={}", snapshot.error().what());
    state.set(state::Disconnected{});
    co_return;
  }
  state.set(state_from_snapshot(std::move(*snapshot)));
}

asio::awaitable<void> stop_task(SharedState state, std::shared_ptr<const CommandClient> client) {
  auto log = logger(kAppTarget);
  auto stopped = co_await client->stop_current();
  if (stopped) {
    // The service's events bring the window back.
    log->info("stop_current acknowledged");
    co_return;
  }
  const util::Error& error = stopped.error();
  if (is_no_active_session(error)) {
    log->debug("stop_current: no active session");
    co_return;
  }
  log->error("stop_current failed error={}", error.what());
  state.set(state::Error{kStopFailedPrefix + error.what()});
}

}  // namespace

void WindowActions::launch(util::EntryId entry_id) const {
  logger(kAppTarget)->info("Launch requested entry_id={}", entry_id.str());
  state.set(state::Launching{entry_id.str()});
  asio::co_spawn(runtime->executor(), launch_task(state, client, std::move(entry_id)),
                 LogEscapedException(kAppTarget, "Launch task"));
}

void WindowActions::retry() const {
  logger(kAppTarget)->info("Retry connection requested");
  state.set(state::Connecting{});
  asio::co_spawn(runtime->executor(), retry_task(state, client), LogEscapedException(kAppTarget, "Retry task"));
}

void WindowActions::back() const {
  logger(kAppTarget)->info("Back from the error page requested");
  state.set(state::Connecting{});
  asio::co_spawn(runtime->executor(), back_task(state, client), LogEscapedException(kAppTarget, "Back task"));
}

void request_stop_current(std::shared_ptr<const CommandClient> client, std::shared_ptr<UiRuntime> runtime,
                          SharedState state) {
  asio::co_spawn(runtime->executor(), stop_task(std::move(state), std::move(client)),
                 LogEscapedException(kAppTarget, "Stop task"));
}

}  // namespace quillarn::launcher
