#pragma once

// Single requests to the service, each on a fresh connection of its own:
// the event connection can't carry requests once it has subscribed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "quillarn/protocol/types.hpp"
#include "quillarn/util/ids.hpp"
#include "quillarn/util/result.hpp"
#include "quillarn/util/time.hpp"

namespace quillarn::launcher {

// The launcher's form of a launch answer.
namespace launch_owned {
struct Approved {
  std::string session_id;  // as the service wrote it
  std::optional<util::Timestamp> deadline;
  friend bool operator==(const Approved&, const Approved&) = default;
};
struct Denied {
  // The reasons as texts for the user, joined with ", "; empty when the
  // service gave none.
  std::string message;
  // The reasons themselves, in the service's order.
  std::vector<protocol::ReasonCode> reasons;
  friend bool operator==(const Denied&, const Denied&) = default;
};
}  // namespace launch_owned
using LaunchOutcomeOwned = std::variant<launch_owned::Approved, launch_owned::Denied>;

// The text shown for a reason on the page after a denied launch. A group
// restriction shows the reason it carries.
std::string_view reason_to_message(const protocol::ReasonCode& reason);

// Errors are the IPC client's, as general errors whose text is the IPC
// error's text (an operating-system error stays their cause). Nothing is
// logged, nothing is retried and nothing has a time limit.
//
// Each operation copies the socket path when it is called: the awaitable it
// returns doesn't refer to the client, which may go before it completes.
class CommandClient {
public:
  explicit CommandClient(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {}

  [[nodiscard]] const std::filesystem::path& socket_path() const noexcept { return socket_path_; }

  // "service_state".
  [[nodiscard]] asio::awaitable<util::Result<protocol::ServiceStateSnapshot>> get_state() const;
  // "launch"; an answer that is neither an approval nor a denial is an error.
  [[nodiscard]] asio::awaitable<util::Result<LaunchOutcomeOwned>> launch(util::EntryId entry_id) const;
  // "stop_current", graceful.
  [[nodiscard]] asio::awaitable<util::Result<void>> stop_current() const;

private:
  std::filesystem::path socket_path_;
};

}  // namespace quillarn::launcher
