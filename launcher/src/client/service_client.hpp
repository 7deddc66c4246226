#pragma once

// The connection loop: keeps the launcher state in step with the service
// over one long-lived connection, reconnecting without end.

#include <chrono>
#include <filesystem>

#include <asio/awaitable.hpp>

#include "quillarn/protocol/types.hpp"
#include "quillarn/util/error.hpp"
#include "quillarn/util/result.hpp"
#include "state/shared_state.hpp"

namespace quillarn::launcher {

class ServiceClient {
public:
  // Pause between a failed or ended session with the service and the next
  // attempt.
  static constexpr std::chrono::milliseconds kRetryDelay{2000};

  // The program always runs with kRetryDelay; tests pass a shorter delay
  // to avoid waiting seconds per reconnection.
  ServiceClient(std::filesystem::path socket_path, SharedState state,
                std::chrono::milliseconds retry_delay = kRetryDelay);

  // The reconnect loop: connect_and_run, then on its error publish
  // Disconnected, wait the retry delay and start again. Never completes;
  // it ends only with its io_context.
  static asio::awaitable<void> run(ServiceClient client);

  // One session with the service: connect, fetch the state, subscribe and
  // apply events until the stream fails. Completes only with the error that
  // ended it.
  asio::awaitable<util::Error> connect_and_run();

  // Publishes the state the snapshot shows.
  void apply_snapshot(protocol::ServiceStateSnapshot snapshot);

private:
  std::filesystem::path socket_path_;
  SharedState state_;
  std::chrono::milliseconds retry_delay_;
};

// Starts the connection thread for a window: a detached thread with an
// io_context of its own that runs ServiceClient::run for the rest of the
// process. If the io_context can't be made, the thread says so on standard
// error and ends; the window then stays on Disconnected. The error is only
// for a thread that could not be started, which the caller treats as fatal.
util::Result<void> start_connection_thread(std::filesystem::path socket_path, SharedState state);

}  // namespace quillarn::launcher
