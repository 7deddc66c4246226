#include "main/oneshot.hpp"

#include <utility>

#include "client/command_client.hpp"
#include "client/task_support.hpp"
#include "log/logging.hpp"
#include "quillarn/ipc/client.hpp"

namespace quillarn::launcher {
namespace {

// The error of a failed one-shot command: a text of its own, with the
// lower-level cause of the error it reports (an operating-system error
// under a failed connection) kept as its cause.
util::Error wrap(std::string text, const util::Error& error) {
  if (const util::Error* cause = error.cause()) return util::Error(std::move(text), *cause);
  return util::Error(std::move(text));
}

// Any successful reply of a media call; the reading it carries is not shown.
template <class Info>
util::Result<void, ipc::IpcError> discard(ipc::IpcResult<Info> reply) {
  if (!reply) return util::Unexpected{std::move(reply).error()};
  return {};
}

asio::awaitable<util::Result<void, ipc::IpcError>> media_request(ipc::IpcClient& client, MediaAction action,
                                                                 std::uint8_t step) {
  switch (action) {
    case MediaAction::VolumeUp: co_return discard(co_await client.volume_up(step));
    case MediaAction::VolumeDown: co_return discard(co_await client.volume_down(step));
    case MediaAction::ToggleMute: co_return discard(co_await client.toggle_mute());
    case MediaAction::BrightnessUp: co_return discard(co_await client.brightness_up(step));
    case MediaAction::BrightnessDown: co_return discard(co_await client.brightness_down(step));
  }
  co_return discard(co_await client.toggle_mute());  // not reached: every action is handled above
}

}  // namespace

asio::awaitable<util::Result<void>> stop_current_command(std::filesystem::path socket_path) {
  auto stopped = co_await CommandClient(std::move(socket_path)).stop_current();
  if (stopped) {
    logger(kMainTarget)->info("stop_current succeeded");
    co_return util::Result<void>{};
  }
  const util::Error& error = stopped.error();
  // The service refuses a stop when nothing runs, which is what a key
  // pressed at the wrong moment should do: nothing.
  if (is_no_active_session(error)) {
    logger(kMainTarget)->debug("No active session to stop");
    co_return util::Result<void>{};
  }
  co_return util::Unexpected{wrap("stop_current failed: " + error.what(), error)};
}

asio::awaitable<bool> idle_query(std::filesystem::path socket_path) {
  auto state = co_await CommandClient(std::move(socket_path)).get_state();
  // Without an answer the screen may blank: an idle manager must not be
  // kept from it by a service that is down.
  co_return state && state->current_session.has_value();
}

asio::awaitable<util::Result<void>> send_media_call(std::filesystem::path socket_path, std::string label,
                                                    MediaAction action, std::uint8_t step) {
  auto client = co_await ipc::IpcClient::connect(socket_path);
  if (!client) co_return util::Unexpected{client.error().to_error()};
  auto reply = co_await media_request(*client, action, step);
  if (reply) co_return util::Result<void>{};
  const ipc::IpcError& error = reply.error();
  if (error.kind() == ipc::IpcError::Kind::ServerError) {
    logger(kMainTarget)->info("{} change denied: {}", label, error.inner().what());
    co_return util::Result<void>{};
  }
  co_return util::Unexpected{wrap(label + " request failed: " + error.what(), error.to_error())};
}

// Error texts carry the service's messages; escaped, they can't break the
// report's lines or send sequences to the terminal.
std::string error_report(const util::Error& error) {
  std::string report = "Error: " + escape_control_characters(error.what()) + "\n";
  const util::Error* cause = error.cause();
  if (cause != nullptr) report += "\nCaused by:\n";
  for (; cause != nullptr; cause = cause->cause()) report += "    " + escape_control_characters(cause->what()) + "\n";
  return report;
}

}  // namespace quillarn::launcher
