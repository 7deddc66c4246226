/*
 * Keeps a SharedState in step with the service over one long-lived connection on a thread of its
 * own. connect_and_run sets Connecting, connects, fetches service_state as a snapshot and applies
 * it, then subscribes and hands each event to the state until something fails. run wraps it in an
 * endless loop that logs the error, sets Disconnected and waits retry_delay before trying again.
 * start_connection_thread starts that loop on a detached thread with a private io_context.
 */
#include "client/service_client.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "client/task_support.hpp"
#include "log/logging.hpp"
#include "quillarn/ipc/client.hpp"

namespace quillarn::launcher {

ServiceClient::ServiceClient(std::filesystem::path socket_path, SharedState state,
                             std::chrono::milliseconds retry_delay)
    : socket_path_(std::move(socket_path)), state_(std::move(state)), retry_delay_(retry_delay) {}

// Takes the client by value, so the coroutine frame owns it for as long as the loop runs.
asio::awaitable<void> ServiceClient::run(ServiceClient client) {
  auto log = logger(kClientTarget);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    // Given an empty text only to exist; both branches below replace it.
    util::Error error("");
    try {
      error = co_await client.connect_and_run();
    } catch (const std::exception& e) {
      // Nothing below is meant to throw; if something does anyway, it costs
      // a reconnection like any other failure instead of ending the loop.
      error = util::Error(e.what());
    }
    log->error("Connection error error={}", error.what());
    client.state_.set(state::Disconnected{});
    // A fixed delay with no growth: with one second, a service that is down is tried about once a
    // second, plus the time each try takes.
    timer.expires_after(client.retry_delay_);
    // Only the io_context's end cancels this wait, and then nothing resumes
    // the loop anyway, so the error code has nothing to say.
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

// Never returns on success: its only way out is the error that ended the connection.
asio::awaitable<util::Error> ServiceClient::connect_and_run() {
  auto log = logger(kClientTarget);
  state_.set(state::Connecting{});
  log->info("Connecting to quillarnd path={}", socket_path_.string());

  auto client = co_await ipc::IpcClient::connect(socket_path_);
  if (!client) co_return util::Error("Failed to connect to quillarnd", client.error().to_error());
  log->info("Connected to quillarnd");

  log->info("Fetching initial service_state");
  auto snapshot = co_await client->service_state();
  if (!snapshot) co_return snapshot.error().to_error();
  // Fetched on this connection before subscribing, since once subscribed it can carry only events.
  apply_snapshot(std::move(snapshot).value());

  log->info("Subscribing to events");
  // The client is moved into the stream and can't be used after this.
  auto stream = co_await ipc::IpcClient::subscribe(std::move(client).value());
  if (!stream) co_return stream.error().to_error();
  log->info("Subscribed to events, entering event loop");

  while (true) {
    auto event = co_await stream->next();
    if (!event) {
      log->error("Event stream error error={}", event.error().what());
      co_return event.error().to_error();
    }
    log->info("Received event from quillarnd (client) event={}", protocol::debug(*event));
    state_.handle_event(std::move(event).value());
  }
}

void ServiceClient::apply_snapshot(protocol::ServiceStateSnapshot snapshot) {
  state_.set(state_from_snapshot(std::move(snapshot)));
}

// Success means only that the thread was spawned; a later failure to make its io_context is
// written to stderr and the thread just ends.
util::Result<void> start_connection_thread(std::filesystem::path socket_path, SharedState state) {
  try {
    std::thread([path = std::move(socket_path), state = std::move(state)]() mutable {
      use_english_system_messages_on_this_thread();
      // Held in an optional so that a failure to construct it can be caught inside the thread.
      std::optional<asio::io_context> io;
      try {
        io.emplace();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to create the run time for the event loop: %s\n", e.what());
        return;
      }
      asio::co_spawn(*io, ServiceClient::run(ServiceClient(std::move(path), std::move(state))),
                     LogEscapedException(kClientTarget, "Connection loop"));
      // Returns only once the loop coroutine ends, which its endless loop does only through an
      // exception that escapes it.
      io->run();
    }).detach();
  } catch (const std::system_error& e) {
    return util::Unexpected{util::Error("Failed to spawn the connection thread", e.code())};
  }
  return {};
}

}  // namespace quillarn::launcher
