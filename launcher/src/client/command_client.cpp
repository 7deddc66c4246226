/*
 * Gives the window one-shot requests to the service as awaitables, each made through request_once
 * on the socket path the client holds. A launch answer is turned from the IPC library's variant
 * into the launcher's own LaunchOutcomeOwned, and a denial also gets its reasons as one text for
 * the user. reason_to_message maps each reason to a fixed English text marked with N_, and unwraps
 * group restrictions first.
 */
#include "client/command_client.hpp"

#include <utility>

#include "client/task_support.hpp"
#include "quillarn/ipc/client.hpp"

// The reason texts are the window's message ids too: the window shows them
// in the user's language (app/i18n.cpp), and xgettext finds them by this
// mark. The logs and the one-shot commands keep them as they are, so this
// code never loads a catalogue.
#define N_(text) text

namespace quillarn::launcher {
namespace {

// Lets std::visit take one lambda per alternative; the deduction guide below lets it be built from
// lambdas without naming their types.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Joins with ", " only between texts, so no reasons give an empty string; QuotaExhausted then
// CooldownActive give "Daily quota exhausted, Cooldown period active".
std::string denial_message(const std::vector<protocol::ReasonCode>& reasons) {
  std::string message;
  for (const auto& reason : reasons) {
    if (!message.empty()) message += ", ";
    message += reason_to_message(reason);
  }
  return message;
}

// Takes the outcome by value and visits it through non-const references, so the session id and the
// reasons are moved out rather than copied.
LaunchOutcomeOwned owned(ipc::LaunchOutcome outcome) {
  return std::visit(Overloaded{
                        [](protocol::launch::Approved& a) -> LaunchOutcomeOwned {
                          return launch_owned::Approved{std::move(a.session_id), a.deadline};
                        },
                        [](protocol::launch::Denied& d) -> LaunchOutcomeOwned {
                          // Built before the next line moves d.reasons away, which would otherwise
                          // leave a moved-from vector to read.
                          std::string message = denial_message(d.reasons);
                          return launch_owned::Denied{std::move(message), std::move(d.reasons)};
                        },
                    },
                    outcome);
}

// Not a member: the request must not refer to the client, which may go
// before it completes.
asio::awaitable<util::Result<LaunchOutcomeOwned>> launch_at(std::filesystem::path path, util::EntryId entry_id) {
  auto outcome = co_await request_once(
      std::move(path), [](ipc::IpcClient& client, const util::EntryId& id) { return client.launch(id); },
      std::move(entry_id));
  // An IPC error is passed on as it is; only a successful answer is converted.
  if (!outcome) co_return util::Unexpected{std::move(outcome).error()};
  co_return owned(std::move(outcome).value());
}

}  // namespace

// Every text is a string literal, so the view stays valid after `outer` goes. A GroupRestricted
// holding another GroupRestricted that holds QuotaExhausted gives "Daily quota exhausted".
std::string_view reason_to_message(const protocol::ReasonCode& outer) {
  namespace r = protocol::reason;
  // Nested group restrictions are followed in a loop: their depth is the
  // service's to choose.
  const protocol::ReasonCode* reason = &outer;
  while (const auto* group = reason->get_if<r::GroupRestricted>()) reason = &*group->reason;
  // std::visit needs the visitor to be callable for every alternative, so a reason kind added to
  // the protocol fails to compile here until it gets a text.
  return std::visit(Overloaded{
                        [](const r::OutsideTimeWindow&) -> std::string_view {
                          return N_("Outside allowed time window");
                        },
                        [](const r::QuotaExhausted&) -> std::string_view { return N_("Daily quota exhausted"); },
                        [](const r::CooldownActive&) -> std::string_view { return N_("Cooldown period active"); },
                        [](const r::SessionActive&) -> std::string_view { return N_("Another session is active"); },
                        [](const r::UnsupportedKind&) -> std::string_view { return N_("Entry type not supported"); },
                        [](const r::NotReady&) -> std::string_view { return N_("Still starting up"); },
                        [](const r::Disabled&) -> std::string_view { return N_("Entry disabled"); },
                        [](const r::InternetUnavailable&) -> std::string_view {
                          return N_("Internet connection unavailable");
                        },
                        [](const r::ManuallyDisabled&) -> std::string_view {
                          return N_("Disabled by parent for today");
                        },
                        [](const r::RequiredInputUnavailable&) -> std::string_view {
                          return N_("Requires an input device");
                        },
                        [](const r::TokensInsufficient&) -> std::string_view {
                          return N_("Not enough time earned yet");
                        },
                        [](const r::GroupRestricted&) -> std::string_view { return {}; },  // unwrapped above
                    },
                    reason->value);
}

asio::awaitable<util::Result<protocol::ServiceStateSnapshot>> CommandClient::get_state() const {
  return request_once(socket_path_, [](ipc::IpcClient& client) { return client.service_state(); });
}

// Goes through the free coroutine, whose by-value path parameter keeps its own copy in the
// coroutine frame.
asio::awaitable<util::Result<LaunchOutcomeOwned>> CommandClient::launch(util::EntryId entry_id) const {
  return launch_at(socket_path_, std::move(entry_id));
}

asio::awaitable<util::Result<void>> CommandClient::stop_current() const {
  // The lambda is a coroutine of its own only to drop the answer's value: an error is forwarded,
  // and success becomes an empty result.
  return request_once(socket_path_, [](ipc::IpcClient& client) -> asio::awaitable<ipc::IpcResult<void>> {
    auto answer = co_await client.stop_current(protocol::StopMode::Graceful);
    if (!answer) co_return util::Unexpected{std::move(answer).error()};
    co_return ipc::IpcResult<void>{};
  });
}

}  // namespace quillarn::launcher
